# objects in the accessor style: a constructor that also clones, accessors
# made as closures and installed on the class, getter/setter by arity
class Account
  def initialize(args)
    @f = {}
    args.each { |k, v| @f[k] = v }
  end

  def new(args)
    self.class.new(args)
  end

  [:owner, :balance, :count].each do |field|
    define_method(field) do |*v|
      @f[field] = v[0] unless v.empty?
      @f[field]
    end
  end

  def limit(*v)
    if v.size == 1
      @f[:limit] = v[0]
      return self
    end
    @f[:limit] || 100
  end

  def deposit(amount)
    balance(balance + amount)
    count(count + 1)
    self
  end
end

total = 0
proto = Account.new({ owner: "proto", balance: 0, count: 0 })
(1..100_000).each do |i|
  a = proto.new({ owner: "o#{i}", balance: i % 50, count: 0 })
  a.limit(i % 3 != 0 ? 200 : 50)
  a.deposit(5).deposit(i % 7)
  total += a.balance + a.count if a.balance < a.limit
  total += a.owner.length
end
puts total
