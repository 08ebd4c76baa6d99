// A general tree of integer-labelled nodes: first-child / next-sibling links
// with a parent link.
//
// The walks are pre-order (a node, then its children first to last) and use
// constant extra memory: from a node they go down to its first child, or on
// to its next sibling, or climb the parent links until an ancestor has a next
// sibling. Only the current node and a depth counter are kept; there is no
// recursion and no stack. Every climb also stops at a node without a parent,
// so a walk can never step through a null link.
#include "vesk_lib.h"

#include <cstdlib>

namespace vesk {
namespace {

// The node after `node` in the pre-order of the whole tree, given that
// `node`'s own subtree is finished: its next sibling or that of the nearest
// ancestor that has one. Null at the top of the tree.
gtree_node *next_outside(gtree_node *node) {
    for (; node; node = node->parent)
        if (node->sibling) return node->sibling;
    return nullptr;
}

// Walks start's subtree in pre-order, calling visit(node, depth) with depth 0
// for start; stops early when visit returns false. start's own siblings are
// not part of the walk.
template <class Visit>
void walk_subtree(gtree_node *start, Visit visit) {
    gtree_node *node = start;
    int depth = 0;
    for (;;) {
        if (!visit(node, depth)) return;
        if (node->child) {
            node = node->child;
            ++depth;
            continue;
        }
        while (node != start && !node->sibling) {
            node = node->parent;
            --depth;
            if (!node) return;  // a broken parent link: nowhere to climb to
        }
        if (node == start) return;
        node = node->sibling;
    }
}

}  // namespace

gtree_node *gtree_create(int value) {
    auto *node = static_cast<gtree_node *>(std::malloc(sizeof(gtree_node)));
    if (!node) return nullptr;
    node->value = value;
    node->child = nullptr;
    node->sibling = nullptr;
    node->parent = nullptr;
    return node;
}

void gtree_insert_right_child(gtree_node *parent, gtree_node *node) {
    if (!parent || !node) return;
    if (!parent->child) {
        parent->child = node;
    } else {
        gtree_node *last = parent->child;
        while (last->sibling) last = last->sibling;
        last->sibling = node;
    }
    node->parent = parent;
}

void gtree_insert_left_child(gtree_node *parent, gtree_node *node) {
    if (!parent || !node) return;
    if (parent->child) node->sibling = parent->child;
    parent->child = node;
    node->parent = parent;
}

void gtree_insert_right_sibling(gtree_node *node, gtree_node *new_node) {
    if (!node || !new_node) return;
    gtree_node *last = node;
    while (last->sibling) last = last->sibling;
    last->sibling = new_node;
    new_node->parent = last->parent;
}

void gtree_insert_left_sibling(gtree_node *node, gtree_node *new_node) {
    if (!node || !new_node) return;
    gtree_node *parent = node->parent;
    // Without a parent there is no list head to find node's predecessor
    // from; leave the tree as it is.
    if (!parent) return;
    if (parent->child == node) {
        new_node->sibling = node;
        parent->child = new_node;
    } else {
        gtree_node *before = parent->child;
        while (before && before->sibling != node) before = before->sibling;
        if (!before) return;  // node is not in its parent's child list
        new_node->sibling = node;
        before->sibling = new_node;
    }
    new_node->parent = parent;
}

gtree_node *gtree_dsf_search(gtree_node *root, int value) {
    gtree_node *node = root;
    while (node) {
        if (node->value == value) return node;
        if (node->child) {
            node = node->child;
        } else if (node->sibling) {
            node = node->sibling;
        } else {
            // Climb until an ancestor's next sibling is found; back at the
            // root (or at any node without a parent) the tree is done.
            gtree_node *next = nullptr;
            for (gtree_node *up = node; up != root && up->parent; up = up->parent) {
                if (up->parent->sibling) {
                    next = up->parent->sibling;
                    break;
                }
            }
            node = next;
        }
    }
    return nullptr;
}

gtree_node *gtree_dsf_next_search(gtree_node *node, int value) {
    if (!node) return nullptr;
    for (node = node->child ? node->child : next_outside(node); node;
         node = node->child ? node->child : next_outside(node))
        if (node->value == value) return node;
    return nullptr;
}

void gtree_dsf_print(gtree_node *start, FILE *fp) {
    if (!start || !fp) return;
    walk_subtree(start, [fp](gtree_node *node, int depth) {
        for (int i = 0; i < depth; ++i) std::fputs("...", fp);
        std::fprintf(fp, "%3d\n", node->value);
        return true;
    });
    std::fflush(fp);
}

void gtree_dsf_action(gtree_node *start, int (*action)(gtree_node *node, int depth)) {
    if (!start || !action) return;
    walk_subtree(start, [action](gtree_node *node, int depth) { return action(node, depth) == 1; });
}

}  // namespace vesk
