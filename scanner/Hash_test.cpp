/*
 * Exercises THashList through its public interface: hand-worked bucket numbers, case folding and
 * duplicate errors, chains formed by colliding keys, zero and negative sizes, and the release of
 * owned values by Clear and by the destructor. Each test builds its own lists, so no test depends
 * on another's state.
 */
#include "scanner/Hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace norvale {
namespace {

TEST(HashList, KeyComparisonAndCaseFolding) {
  THashList folded(10);
  folded.SetCaseInsensitive(true);
  // Folding maps letters to capitals before hashing, so the bucket is 1561 % 10 = 1.
  EXPECT_EQ(folded.BucketOf("ab"), 1);  // 65 * 23 + 66 = 1561
  folded.Add("Select", 7);
  try {
    folded.Add("SELECT", 8);
    FAIL() << "duplicate accepted";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Duplicated item: SELECT");
  }
  // A key with a NUL is reported whole, NUL and all that follows it included.
  const std::string withNul("na\0me", 5);
  folded.Add(withNul, 3);
  try {
    // Only the two letters change case and the bytes from the NUL on are identical, so the folded
    // comparison finds all five bytes equal.
    folded.Add("NA" + withNul.substr(2), 4);
    FAIL() << "duplicate accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Duplicated item: NA" + std::string("\0me", 3));
  }
  intptr_t value = 0;
  EXPECT_TRUE(folded.Find("select", value));
  EXPECT_EQ(value, 7);
  // Only a-z fold: a small and a capital accented letter stay different keys.
  folded.Add("\xE9", 1);
  folded.Add("\xC9", 2);
  EXPECT_TRUE(folded.Find("\xC9", value));
  EXPECT_EQ(value, 2);

  THashList exact(1000);
  // A one-character key hashes to its own code, which is below 1000, so lower and capital letters
  // get different buckets and stay distinct keys.
  EXPECT_EQ(exact.BucketOf("a"), 97);
  EXPECT_EQ(exact.BucketOf("A"), 65);
  exact.Add("a", 1);
  exact.Add("A", 2);
  EXPECT_TRUE(exact.Find("A", value));
  EXPECT_EQ(value, 2);
  value = 42;
  EXPECT_FALSE(exact.Find("b", value));
  EXPECT_EQ(value, 42);  // left as the caller had it
}

TEST(HashList, BucketsAndChains) {
  struct TCase {
    const char* What;
    int32_t Size;
    std::vector<std::string> Keys;
  };
  // The two keys differ only at character 120, past the hashed prefix, so they share a bucket and
  // Find tells them apart by comparing the full keys.
  const std::string long1 = std::string(119, 'k') + "1";
  const std::string long2 = std::string(119, 'k') + "2";
  // A hundred 0xFF bytes overflow the 32-bit sum into a negative int, which BucketOf turns
  // non-negative; the range checks in the loop confirm it.
  const TCase cases[] = {
      {"keys equal in their first 100 characters", 7, {long1, long2}},
      {"one bucket for all", 1, {"a", "b", "c", "d"}},
      {"a hash that wraps negative", 13, {std::string(100, '\xFF'), std::string(99, '\xFF')}},
      {"more keys than buckets", 3, {"insert", "delete", "update", "select", "from", "where"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    THashList list(c.Size);
    for (size_t i = 0; i < c.Keys.size(); ++i) {
      const int32_t bucket = list.BucketOf(c.Keys[i]);
      EXPECT_GE(bucket, 0);
      EXPECT_LT(bucket, c.Size);
      list.Add(c.Keys[i], static_cast<intptr_t>(i + 1));
    }
    for (size_t i = 0; i < c.Keys.size(); ++i) {
      intptr_t value = 0;
      EXPECT_TRUE(list.Find(c.Keys[i], value)) << i;
      EXPECT_EQ(value, static_cast<intptr_t>(i + 1));
    }
  }
  EXPECT_EQ(THashList(7).BucketOf(long1), THashList(7).BucketOf(long2));
}

TEST(HashList, IgnoreDuplicatesEmptyListAndClear) {
  std::vector<intptr_t> deleted;  // outlives the list, whose destruction reports again
  THashList list(2);
  list.SetIgnoreDuplicates(true);
  list.Add("k", 1);
  // The duplicate is ignored and the value 2 is never stored, so OnDelete never reports it.
  list.Add("k", 2);
  intptr_t value = 0;
  EXPECT_TRUE(list.Find("k", value));
  EXPECT_EQ(value, 1);

  list.SetOnDelete([&](THashList&, intptr_t Value) { deleted.push_back(Value); });
  list.Add("a", 3);
  list.Add("b", 4);
  list.Add("c", 5);
  list.Clear();
  // Clear reports values in bucket order, not in insertion order, so the list is sorted before
  // comparing.
  std::sort(deleted.begin(), deleted.end());
  EXPECT_EQ(deleted, (std::vector<intptr_t>{1, 3, 4, 5}));
  for (const char* key : {"k", "a", "b", "c"}) EXPECT_FALSE(list.Find(key, value)) << key;
  list.Add("a", 6);
  EXPECT_TRUE(list.Find("a", value));
  EXPECT_EQ(value, 6);
  EXPECT_EQ(list.Size(), 2);

  THashList none(0);
  EXPECT_FALSE(none.Find("a", value));
  none.Clear();
  // With zero buckets, Find and Clear do nothing, but Add has no bucket to put the entry in.
  EXPECT_THROW(none.Add("a", 1), std::invalid_argument);
  EXPECT_THROW(THashList(-1), std::invalid_argument);
}

class TCounted : public THashObject {
 public:
  explicit TCounted(int* Deaths) : FDeaths(Deaths) {}
  ~TCounted() override { ++*FDeaths; }

 private:
  int* FDeaths;
};

TEST(HashList, OwnedValuesAreReleasedOnce) {
  int deaths = 0;
  {
    THashList list(2);  // five entries in two buckets: slots and chain nodes
    list.SetOwnership(hoFreeObject);
    for (const char* key : {"a", "b", "c", "d", "e"})
      list.Add(key, reinterpret_cast<intptr_t>(new TCounted(&deaths)));
    // Release deletes only non-zero values, so this entry adds no death.
    list.Add("zero", 0);  // skipped
    list.Clear();
    EXPECT_EQ(deaths, 5);
    // This entry is left for the destructor, whose Clear brings the count to 6.
    list.Add("f", reinterpret_cast<intptr_t>(new TCounted(&deaths)));
  }  // destruction clears
  EXPECT_EQ(deaths, 6);

  // Memory blocks: the sanitizer build reports a leak or a double release.
  THashList blocks(1);
  blocks.SetOwnership(hoFreeMemory);
  for (const char* key : {"x", "y", "z"})
    blocks.Add(key, reinterpret_cast<intptr_t>(std::malloc(16)));
  blocks.Clear();
  // The first Clear empties the buckets, so the second finds nothing to free.
  blocks.Clear();
}

}  // namespace
}  // namespace norvale
