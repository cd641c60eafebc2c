// Operands are evaluated left to right, and awk takes the value of each as
// it is evaluated. Quon takes a variable, an element or a field by alias,
// so that an operand evaluated later that changes it changes the earlier
// value too: such an operand is copied, and only such a one.
#include <cstring>

#include "walk.h"

enum Storage { STORE_NONE, STORE_VAR, STORE_ELEMENT, STORE_RECORD };

// What storage a node names as an assignment target: a variable, an
// element of an array, or the record (its fields and NF with it).
static Storage S_target(int node, const char **name)
{
    while (node_type(node) == PAREN)
        node = opnd(node, 1);
    switch (node_type(node)) {
    case FLD: case VFLD:
        return STORE_RECORD;
    case VAR:
        *name = node_text(opnd(node, 1));
        if (node_len(node) >= 2)
            return STORE_ELEMENT;
        if (!strcmp(*name, "0") || !strcmp(*name, "NF"))
            return STORE_RECORD;
        return STORE_VAR;
    default:
        return STORE_NONE;
    }
}

// The storage whose value an operand's text stands for by alias; an
// assignment and a prefix step stand for their target.
static Storage S_alias(int node, const char **name)
{
    while (node_type(node) == PAREN)
        node = opnd(node, 1);
    switch (node_type(node)) {
    case ASSIGN:
        return S_target(opnd(node, 2), name);
    case PREINCR: case PREDECR:
        return S_target(opnd(node, 1), name);
    case VAR:
        // NF, NR, FNR and ARGC are written as expressions.
        if (node_len(node) == 1) {
            const char *var = node_text(opnd(node, 1));
            if (!strcmp(var, "NF") || !strcmp(var, "NR") || !strcmp(var, "FNR") ||
                !strcmp(var, "ARGC"))
                return STORE_NONE;
        }
        return S_target(node, name);
    case FLD: case VFLD:
        return STORE_RECORD;
    default:
        return STORE_NONE;
    }
}

static bool S_same(int target, Storage kind, const char *name)
{
    const char *target_name = nullptr;
    Storage target_kind = S_target(target, &target_name);
    if (target_kind != kind)
        return false;
    return kind == STORE_RECORD || !strcmp(target_name, name);
}

// Whether evaluating `node` may change the storage. A call of a function
// may change anything.
static bool S_changes(int node, Storage kind, const char *name)
{
    switch (node_type(node)) {
    case 0: case STRING:
        return false;
    case USERFUN:
        return true;
    case ASSIGN:
        if (S_same(opnd(node, 2), kind, name))
            return true;
        break;
    case POSTINCR: case POSTDECR: case PREINCR: case PREDECR:
        if (S_same(opnd(node, 1), kind, name))
            return true;
        break;
    case SUB: case GSUB:
        if (opnd(node, 3) ? S_same(opnd(node, 3), kind, name) : kind == STORE_RECORD)
            return true;
        break;
    case GETLINE:
        if (opnd(node, 1) ? S_same(opnd(node, 1), kind, name) : kind == STORE_RECORD)
            return true;
        break;
    case SPLIT: case DELETE:
        if (kind == STORE_ELEMENT && !strcmp(node_text(opnd(node, node_type(node) == SPLIT ? 2 : 1)), name))
            return true;
        break;
    default:
        break;
    }
    for (int i = 1; i <= node_len(node); i++)
        if (S_changes(opnd(node, i), kind, name))
            return true;
    return false;
}

bool later_changes(int earlier, const int *later, int count)
{
    const char *name = nullptr;
    Storage kind = S_alias(earlier, &name);
    if (kind == STORE_NONE)
        return false;
    for (int i = 0; i < count; i++)
        if (S_changes(later[i], kind, name))
            return true;
    return false;
}

StrBuf *copy_operand(StrBuf *text, CopyKind kind)
{
    static const char *const heads[] = {"('' . ", "(0 + ", "[", };
    static const char *const tails[] = {")", ")", "]->[0]"};
    StrBuf *copy = str_make(heads[kind]);
    str_take(copy, text);
    str_cat(copy, tails[kind]);
    return copy;
}
