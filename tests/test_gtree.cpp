// Generic tree: insertion, searches, outline and actions.
#include "vesk_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using vesk::gtree_node;

// Frees a whole tree (siblings of the start included) without recursion:
// each node's children are spliced into the sibling chain before it goes.
void free_tree(gtree_node *node) {
    while (node) {
        if (node->child) {
            gtree_node *last = node->child;
            while (last->sibling) last = last->sibling;
            last->sibling = node->sibling;
            node->sibling = node->child;
            node->child = nullptr;
        }
        gtree_node *next = node->sibling;
        std::free(node);
        node = next;
    }
}

std::vector<int> child_values(const gtree_node *parent) {
    std::vector<int> out;
    for (const gtree_node *c = parent->child; c; c = c->sibling) {
        EXPECT_EQ(c->parent, parent) << "child " << c->value;
        out.push_back(c->value);
    }
    return out;
}

std::string outline(gtree_node *start) {
    char *text = nullptr;
    size_t size = 0;
    FILE *fp = open_memstream(&text, &size);
    vesk::gtree_dsf_print(start, fp);
    std::fclose(fp);
    std::string out(text, size);
    std::free(text);
    return out;
}

std::vector<std::pair<int, int>> g_visits;
int g_stop_value = -1;
int g_result_on_stop = 0;

int visit(gtree_node *node, int depth) {
    g_visits.emplace_back(node->value, depth);
    return node->value == g_stop_value ? g_result_on_stop : 1;
}

std::vector<std::pair<int, int>> walk(gtree_node *start, int stop_value = -1, int result_on_stop = 0) {
    g_visits.clear();
    g_stop_value = stop_value;
    g_result_on_stop = result_on_stop;
    vesk::gtree_dsf_action(start, visit);
    return g_visits;
}

// A root 1 with the children 2 and 3, where 2 has the child 4.
class SmallTree : public testing::Test {
protected:
    void SetUp() override {
        root = vesk::gtree_create(1);
        n2 = vesk::gtree_create(2);
        n3 = vesk::gtree_create(3);
        n4 = vesk::gtree_create(4);
        vesk::gtree_insert_right_child(root, n2);
        vesk::gtree_insert_right_child(root, n3);
        vesk::gtree_insert_right_child(n2, n4);
    }
    void TearDown() override { free_tree(root); }

    gtree_node *root, *n2, *n3, *n4;
};

TEST_F(SmallTree, OutlineOfTheWholeTreeAndOfASubtree) {
    EXPECT_EQ(outline(root), "  1\n...  2\n......  4\n...  3\n");
    EXPECT_EQ(outline(n2), "  2\n...  4\n");  // the start's siblings are not printed
    EXPECT_EQ(outline(n3), "  3\n");
    n4->value = -12;
    EXPECT_EQ(outline(n4), "-12\n");
}

TEST_F(SmallTree, ActionVisitsInPreOrderWithDepths) {
    using V = std::vector<std::pair<int, int>>;
    EXPECT_EQ(walk(root), (V{{1, 0}, {2, 1}, {4, 2}, {3, 1}}));
    EXPECT_EQ(walk(n2), (V{{2, 0}, {4, 1}}));
    EXPECT_EQ(walk(root, 1, 0), (V{{1, 0}}));
    // Only exactly 1 goes on.
    EXPECT_EQ(walk(root, 2, 2), (V{{1, 0}, {2, 1}}));
    EXPECT_EQ(walk(root, 4, -1), (V{{1, 0}, {2, 1}, {4, 2}}));
}

TEST_F(SmallTree, SearchAndContinuedSearch) {
    EXPECT_EQ(vesk::gtree_dsf_search(root, 4), n4);
    EXPECT_EQ(vesk::gtree_dsf_search(root, 1), root);
    EXPECT_EQ(vesk::gtree_dsf_search(root, 9), nullptr);
    n2->value = 7;
    n3->value = 7;
    EXPECT_EQ(vesk::gtree_dsf_search(root, 7), n2);
    EXPECT_EQ(vesk::gtree_dsf_next_search(n2, 7), n3);
    EXPECT_EQ(vesk::gtree_dsf_next_search(n3, 7), nullptr);
    // The continued search runs through the rest of the whole tree, not just
    // below the node it starts from, and does not test that node itself.
    n4->value = 1;
    EXPECT_EQ(vesk::gtree_dsf_next_search(n4, 7), n3);
    EXPECT_EQ(vesk::gtree_dsf_next_search(root, 1), n4);
}

TEST_F(SmallTree, InsertionBesideSiblingsAndAtTheFront) {
    vesk::gtree_insert_right_sibling(n2, vesk::gtree_create(5));  // at the end, not right after 2
    EXPECT_EQ(child_values(root), (std::vector<int>{2, 3, 5}));
    vesk::gtree_insert_left_sibling(n3, vesk::gtree_create(6));
    EXPECT_EQ(child_values(root), (std::vector<int>{2, 6, 3, 5}));
    vesk::gtree_insert_left_sibling(n2, vesk::gtree_create(9));  // before the first child
    EXPECT_EQ(child_values(root), (std::vector<int>{9, 2, 6, 3, 5}));
    vesk::gtree_insert_left_child(root, vesk::gtree_create(8));
    EXPECT_EQ(child_values(root), (std::vector<int>{8, 9, 2, 6, 3, 5}));
    vesk::gtree_insert_left_child(n4, vesk::gtree_create(10));  // first child of a leaf
    EXPECT_EQ(child_values(n4), (std::vector<int>{10}));
    EXPECT_EQ(outline(root), "  1\n...  8\n...  9\n...  2\n......  4\n......... 10\n...  6\n...  3\n...  5\n");
}

TEST_F(SmallTree, SearchFromANodeWithSiblingsEndsAtTheTop) {
    // From 2 the walk leaves 2's subtree through its sibling and never
    // comes back to 2; the climb ends at the root.
    EXPECT_EQ(vesk::gtree_dsf_search(n2, 3), n3);
    EXPECT_EQ(vesk::gtree_dsf_search(n2, 1), nullptr);
    // A start without siblings bounds the search to its own subtree.
    EXPECT_EQ(vesk::gtree_dsf_search(n4, 3), nullptr);
    EXPECT_EQ(vesk::gtree_dsf_search(n2, 4), n4);
}

TEST(Gtree, RootsSideBySide) {
    // A root given a sibling: the new node has no parent either. Searches
    // must stop at the parentless top instead of stepping through it.
    gtree_node *r1 = vesk::gtree_create(1);
    gtree_node *r2 = vesk::gtree_create(2);
    vesk::gtree_insert_right_child(r1, vesk::gtree_create(3));
    vesk::gtree_insert_right_sibling(r1, r2);
    vesk::gtree_insert_right_child(r2, vesk::gtree_create(4));
    EXPECT_EQ(r2->parent, nullptr);
    EXPECT_EQ(vesk::gtree_dsf_search(r1, 4), r2->child);
    EXPECT_EQ(vesk::gtree_dsf_search(r1, 99), nullptr);
    EXPECT_EQ(vesk::gtree_dsf_next_search(r2->child, 99), nullptr);
    EXPECT_EQ(outline(r1), "  1\n...  3\n");
    // Before a parentless node there is no list to insert into: no change.
    gtree_node *lone = vesk::gtree_create(5);
    vesk::gtree_insert_left_sibling(r1, lone);
    EXPECT_EQ(lone->sibling, nullptr);
    EXPECT_EQ(lone->parent, nullptr);
    EXPECT_EQ(r1->sibling, r2);
    std::free(lone);
    free_tree(r1);
}

TEST(Gtree, NullArgumentsDoNothing) {
    gtree_node *node = vesk::gtree_create(1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->child, nullptr);
    EXPECT_EQ(node->sibling, nullptr);
    EXPECT_EQ(node->parent, nullptr);
    vesk::gtree_insert_right_child(nullptr, node);
    vesk::gtree_insert_right_child(node, nullptr);
    vesk::gtree_insert_left_child(nullptr, node);
    vesk::gtree_insert_right_sibling(nullptr, node);
    vesk::gtree_insert_left_sibling(node, nullptr);
    EXPECT_EQ(vesk::gtree_dsf_search(nullptr, 1), nullptr);
    EXPECT_EQ(vesk::gtree_dsf_next_search(nullptr, 1), nullptr);
    vesk::gtree_dsf_print(nullptr, stdout);
    vesk::gtree_dsf_print(node, nullptr);
    vesk::gtree_dsf_action(nullptr, visit);
    vesk::gtree_dsf_action(node, nullptr);
    EXPECT_EQ(node->child, nullptr);
    EXPECT_EQ(node->parent, nullptr);
    std::free(node);
}

TEST(Gtree, DeepAndWideTreesWalkWithoutRecursion) {
    // A chain a million nodes deep would overflow the call stack of a
    // recursive walk.
    constexpr int kDepth = 1000000;
    gtree_node *root = vesk::gtree_create(0);
    gtree_node *tip = root;
    for (int i = 1; i < kDepth; ++i) {
        gtree_node *next = vesk::gtree_create(i);
        vesk::gtree_insert_right_child(tip, next);
        tip = next;
    }
    vesk::gtree_insert_right_sibling(root->child, vesk::gtree_create(-5));
    EXPECT_EQ(vesk::gtree_dsf_search(root, kDepth - 1), tip);
    EXPECT_EQ(vesk::gtree_dsf_search(root, -5), root->child->sibling);
    EXPECT_EQ(vesk::gtree_dsf_next_search(root, -5), root->child->sibling);
    const auto visits = walk(root);
    ASSERT_EQ(visits.size(), static_cast<size_t>(kDepth) + 1);
    EXPECT_EQ(visits[kDepth - 1], std::make_pair(kDepth - 1, kDepth - 1));
    EXPECT_EQ(visits.back(), std::make_pair(-5, 1));
    free_tree(root);
}

}  // namespace
