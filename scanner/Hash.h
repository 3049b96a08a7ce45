// A fixed-size chained hash table from text keys to integer values. The SQL scanner keeps its
// keywords in one (compared without regard to letter case); values may also be owned memory
// blocks or objects that the list releases when it is cleared.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace norvale {

// What the list does with a non-zero value when its entry is cleared.
enum THashOwnership : uint8_t {
  hoNone = 0,        // values are plain numbers
  hoFreeMemory = 1,  // values are blocks from std::malloc, released with std::free
  hoFreeObject = 2,  // values are THashObject pointers, deleted through their destructor
};

// Base of the objects a list may own under hoFreeObject. It holds no state of its own, so its
// thread safety is that of the derived class.
class THashObject {
 public:
  virtual ~THashObject() = default;
};

// One entry. The first entry of a bucket lives in the bucket array; colliding entries hang
// off it in insertion order.
struct THashRec {
  bool Used = false;  // meaningful for bucket slots only: a chain node always holds an entry
  std::string Key;
  intptr_t Value = 0;  // wide enough for a pointer under hoFreeMemory and hoFreeObject
  std::unique_ptr<THashRec> Next;
};

// A fixed number of buckets, chosen at construction; no growth, no rehashing.
// Not thread-safe: one thread at a time.
class THashList {
 public:
  using TDeleteEvent = std::function<void(THashList& Sender, intptr_t Value)>;

  // Size buckets, never changed; a negative size raises std::invalid_argument.
  explicit THashList(int32_t Size);
  virtual ~THashList();

  THashList(const THashList&) = delete;
  THashList& operator=(const THashList&) = delete;

  // Inserts an entry; raises "Duplicated item: " + the whole key (NULs included, see
  // Exception::Message) when an equal key is present, unless duplicates are ignored (then the
  // first value stays). A list of no buckets cannot hold
  // entries: Add raises std::invalid_argument.
  void Add(std::string_view Key, intptr_t Value);
  // True with the entry's value; false leaves Value untouched.
  bool Find(std::string_view Key, intptr_t& Value) const;
  // Removes every entry, calling OnDelete and releasing owned values; the size stays.
  void Clear();
  int32_t BucketOf(std::string_view Key) const;

  int32_t Size() const { return FSize; }
  // Must not change while the list holds entries: the stored keys' buckets depend on it.
  bool CaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
  THashOwnership Ownership() const { return FOwnership; }
  void SetOwnership(THashOwnership Value) { FOwnership = Value; }
  bool IgnoreDuplicates() const { return FIgnoreDuplicates; }
  void SetIgnoreDuplicates(bool Value) { FIgnoreDuplicates = Value; }
  void SetOnDelete(TDeleteEvent Handler) { FOnDelete = std::move(Handler); }

 private:
  using TCompare = bool (*)(std::string_view, std::string_view);

  bool KeysEqual(std::string_view A, std::string_view B) const {
    return FCompare[FCaseInsensitive ? 1 : 0](A, B);
  }
  void Release(intptr_t Value);

  std::vector<THashRec> FBuckets;
  int32_t FSize;
  TDeleteEvent FOnDelete;
  bool FCaseInsensitive = false;
  THashOwnership FOwnership = hoNone;
  bool FIgnoreDuplicates = false;
  TCompare FCompare[2];  // key equality, indexed by FCaseInsensitive
};

}  // namespace norvale
