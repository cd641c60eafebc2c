// The parse-tree store and its node builders.
#include <cstring>

#include "tavo.h"

// Keeps the parse tree in one flat array that only grows: the builders append a type word and its
// operands at mop and return the index of the type word. Operands are indexes of nodes already
// built, so a tree is made from the leaves up. The readers check indexes against mop and give 0 or
// "" instead of failing, which lets callers descend without testing for absent parts.
Word ops[OPSMAX];
int mop = 1;

// Indexed by type number, so the numbers must run from 1 without gaps; "0" names an absent node
// and the last entry any type above LAST_NODE_TYPE.
const char *const opname[LAST_NODE_TYPE + 2] = {
    "0",
#define TAVO_NODE_NAME(name, number) #name,
    TAVO_NODE_TYPES(TAVO_NODE_NAME)
#undef TAVO_NODE_NAME
    "92",
};

// Reserves the words of a node with `count` operands and writes its type word.
static int S_new_node(int type, int count)
{
    if (type > 255)
        Myfatal("type > 255 (%d)\n", type);
    if (mop + 1 + count > OPSMAX)
        Myfatal("Recompile tavo with larger OPSMAX\n");
    int node = mop;
    // ADD with two operands gives 21 | (2 << 8) = 533. The caller must then append exactly `count`
    // words.
    ops[mop++].ival = type | (count << 8);
    return node;
}

static void S_check_capacity()
{
    // Also refuses a store filled to its last word, which the check in S_new_node lets through.
    if (mop >= OPSMAX)
        Myfatal("Recompile tavo with larger OPSMAX\n");
}

static int S_oper(int type, int count, const int *operands)
{
    int node = S_new_node(type, count);
    for (int i = 0; i < count; i++)
        ops[mop++].ival = operands[i];
    S_check_capacity();
    return node;
}

int oper0(int type) { return S_oper(type, 0, nullptr); }

int oper1(int type, int a)
{
    const int operands[] = {a};
    return S_oper(type, 1, operands);
}

int oper2(int type, int a, int b)
{
    const int operands[] = {a, b};
    return S_oper(type, 2, operands);
}

int oper3(int type, int a, int b, int c)
{
    const int operands[] = {a, b, c};
    return S_oper(type, 3, operands);
}

int oper4(int type, int a, int b, int c, int d)
{
    const int operands[] = {a, b, c, d};
    return S_oper(type, 4, operands);
}

int oper5(int type, int a, int b, int c, int d, int e)
{
    const int operands[] = {a, b, c, d, e};
    return S_oper(type, 5, operands);
}

int string(const char *text, int len)
{
    // Length 0 means the whole text up to its NUL, not an empty string.
    if (len == 0)
        len = static_cast<int>(strlen(text));
    int node = S_new_node(STRING, 1);
    char *copy = static_cast<char *>(safemalloc(len + 1));
    memcpy(copy, text, len);
    copy[len] = '\0';
    ops[mop++].cval = copy;
    S_check_capacity();
    return node;
}

static bool S_valid(int node)
{
    return node > 0 && node < mop;
}

int node_type(int node)
{
    return S_valid(node) ? ops[node].ival & 255 : 0;
}

int node_len(int node)
{
    return S_valid(node) ? (ops[node].ival >> 8) & 255 : 0;
}

int opnd(int node, int i)
{
    // Operands count from 1. A STRING is refused because its word holds a pointer, not an index.
    if (!S_valid(node) || node_type(node) == STRING || i < 1 || i > node_len(node))
        return 0;
    if (node + i >= mop)
        return 0;
    int operand = ops[node + i].ival;
    return S_valid(operand) ? operand : 0;
}

const char *node_text(int node)
{
    if (node_type(node) != STRING || node_len(node) < 1)
        return "";
    return ops[node + 1].cval;
}

void set_node_type(int node, int type)
{
    // The operand count stays, so the new type must suit the same operand layout.
    if (S_valid(node))
        ops[node].ival = type | (node_len(node) << 8);
}

bool is_str_literal(int node)
{
    return node_type(node) == STR && node_len(node) == 1;
}

static int depth = 0;

static void S_indent()
{
    for (int i = 0; i < depth; i++)
        putchar(' ');
}

// Diagnostic listing of a subtree on standard output.
void dump(int node)
{
    S_indent();
    if (node_type(node) == STRING) {
        printf("%-5d\"%s\"\n", node, node_text(node));
        return;
    }
    int type = node_type(node);
    int count = node_len(node);
    printf("(%-5d%s %d\n", node, opname[type <= LAST_NODE_TYPE ? type : LAST_NODE_TYPE + 1], count);
    depth++;
    // An absent operand is listed too, as node 0 with the name "0", so positions stay visible.
    for (int i = 1; i <= count; i++)
        dump(opnd(node, i));
    depth--;
    S_indent();
    printf(")\n");
}
