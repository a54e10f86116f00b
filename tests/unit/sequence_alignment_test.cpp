// The alignment of two command sequences: a shortest edit script, the runs
// where they differ, and the hunks of a unified diff around them.
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "render/sequence_alignment.h"

namespace kesto {
namespace {

using Items = std::vector<std::uint32_t>;

// The length of a longest common subsequence, by the textbook table.
std::size_t LongestCommon(const Items& a, const Items& b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
  return t[a.size()][b.size()];
}

// Checks that the changes turn a into b, that what lies between them is
// the same in both, and that they are as few edits as a longest common
// subsequence allows.
void ExpectEditScript(const Items& a, const Items& b, const std::vector<SequenceChange>& changes) {
  std::size_t ia = 0, ib = 0, edits = 0;
  Items rebuilt;
  for (const SequenceChange& c : changes) {
    ASSERT_LE(ia, c.a_begin);
    ASSERT_EQ(c.a_begin - ia, c.b_begin - ib) << "the same run differs in length";
    for (; ia < c.a_begin; ++ia, ++ib) {
      ASSERT_EQ(a[ia], b[ib]);
      rebuilt.push_back(a[ia]);
    }
    ASSERT_TRUE(c.a_end > c.a_begin || c.b_end > c.b_begin) << "an empty change";
    for (std::size_t j = c.b_begin; j < c.b_end; ++j) rebuilt.push_back(b[j]);
    edits += (c.a_end - c.a_begin) + (c.b_end - c.b_begin);
    ia = c.a_end;
    ib = c.b_end;
  }
  ASSERT_EQ(a.size() - ia, b.size() - ib);
  for (; ia < a.size(); ++ia) rebuilt.push_back(a[ia]);
  EXPECT_EQ(rebuilt, b);
  EXPECT_EQ(edits, a.size() + b.size() - 2 * LongestCommon(a, b));
}

TEST(SequenceAlignment, Cases) {
  struct Case {
    const char* name;
    Items a, b;
    std::vector<SequenceChange> changes;
  };
  const Case cases[] = {
      {"same", {1, 2, 3}, {1, 2, 3}, {}},
      {"both empty", {}, {}, {}},
      {"all inserted", {}, {1, 2}, {{0, 0, 0, 2}}},
      {"all deleted", {1, 2}, {}, {{0, 2, 0, 0}}},
      {"one inserted in the middle", {1, 2, 3}, {1, 2, 9, 3}, {{2, 2, 2, 3}}},
      {"one deleted at the start", {1, 2, 3}, {2, 3}, {{0, 1, 0, 0}}},
      {"one deleted at the end", {1, 2, 3}, {1, 2}, {{2, 3, 2, 2}}},
      {"one replaced", {1, 2, 3}, {1, 7, 3}, {{1, 2, 1, 2}}},
      {"a deletion and an insertion apart", {1, 2, 3, 4, 5, 6}, {1, 3, 4, 5, 8, 6}, {{1, 2, 1, 1}, {5, 5, 4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto changes = AlignSequences(c.a, c.b);
    ASSERT_TRUE(changes.has_value());
    ASSERT_EQ(changes->size(), c.changes.size());
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
      EXPECT_EQ((*changes)[i].a_begin, c.changes[i].a_begin);
      EXPECT_EQ((*changes)[i].a_end, c.changes[i].a_end);
      EXPECT_EQ((*changes)[i].b_begin, c.changes[i].b_begin);
      EXPECT_EQ((*changes)[i].b_end, c.changes[i].b_end);
    }
    ExpectEditScript(c.a, c.b, *changes);
  }
}

// Random pairs over a small alphabet (many equal items, many equally short
// scripts): every script is valid and shortest.
TEST(SequenceAlignment, RandomPairsGetShortestScripts) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    Items a(random() % 40), b;
    for (auto& item : a) item = random() % 4;
    b = a;
    const int edits = static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      if (!b.empty() && random() % 2 == 0)
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(random() % b.size()));
      else
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(random() % (b.size() + 1)), random() % 4);
    }
    SCOPED_TRACE(round);
    const auto changes = AlignSequences(a, b);
    ASSERT_TRUE(changes.has_value());
    ExpectEditScript(a, b, *changes);
  }
}

// More edits than allowed: no script, rather than an unbounded search.
TEST(SequenceAlignment, GivesUpBeyondItsLimits) {
  Items a(5000), b(5000);
  for (std::uint32_t i = 0; i < 5000; ++i) {
    a[i] = i;
    b[i] = 100000 + i;
  }
  EXPECT_FALSE(AlignSequences(a, b, AlignmentLimits{.max_edits = 100}).has_value());
  // A long common head and tail cost nothing of the budget.
  Items c(200000, 1), d(200000, 1);
  c[100000] = 2;
  d.insert(d.begin() + 150000, 3);
  const auto changes = AlignSequences(c, d, AlignmentLimits{.max_edits = 10});
  ASSERT_TRUE(changes.has_value());
  EXPECT_EQ(changes->size(), 2u);
}

TEST(SequenceAlignment, HunksJoinChangesWhoseContextsTouch) {
  // Changes at 2 and 9 of 20 items: the 6 items between them are not more
  // than twice the context of 3, so one hunk; at 2 and 12, two.
  const std::vector<SequenceChange> near{{2, 3, 2, 2}, {9, 9, 8, 9}};
  const auto one = HunksOf(near, 20, 20, 3);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].a_begin, 0u);
  EXPECT_EQ(one[0].a_end, 12u);
  EXPECT_EQ(one[0].b_begin, 0u);
  EXPECT_EQ(one[0].b_end, 12u);
  const std::vector<SequenceChange> far{{2, 3, 2, 2}, {12, 12, 11, 12}};
  const auto two = HunksOf(far, 20, 20, 3);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].a_end, 6u);
  EXPECT_EQ(two[1].a_begin, 9u);
  EXPECT_EQ(two[1].b_begin, 8u);
  EXPECT_EQ(two[1].a_end, 15u);
  EXPECT_EQ(two[1].b_end, 15u);
}

}  // namespace
}  // namespace kesto
