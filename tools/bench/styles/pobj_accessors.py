# objects in the accessor style: a constructor that also clones, accessors
# made as closures and installed on the class, getter/setter by arity
class Account:
    def __init__(self, **args):
        self.__dict__.update(args)

    def new(self, **args):
        return type(self)(**args)

def _make(field):
    def acc(self, *v):
        if v:
            setattr(self, field, v[0])
        return getattr(self, field)
    return acc

for _f in ("owner", "balance", "count"):
    setattr(Account, "acc_" + _f, _make(_f))

def _limit(self, *v):
    if len(v) == 1:
        self._limit = v[0]
        return self
    return getattr(self, "_limit", 100)
Account.limit = _limit

def _deposit(self, amount):
    self.acc_balance(self.acc_balance() + amount)
    self.acc_count(self.acc_count() + 1)
    return self
Account.deposit = _deposit

total = 0
proto = Account(owner="proto", balance=0, count=0)
for i in range(1, 100001):
    a = proto.new(owner="o%d" % i, balance=i % 50, count=0)
    a.limit(200 if i % 3 else 50)
    a.deposit(5).deposit(i % 7)
    if a.acc_balance() < a.limit():
        total += a.acc_balance() + a.acc_count()
    total += len(a.acc_owner())
print(total)
