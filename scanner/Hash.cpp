// The keyword hash list: bucket choice over at most 100 characters, chained collisions,
// optional ASCII case folding and ownership of the stored values.
#include "scanner/Hash.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/Exception.h"
#include "platform/Text.h"

namespace norvale {
namespace {

bool EqualExact(std::string_view A, std::string_view B) { return A == B; }

// Only a-z fold: characters 128-255 compare as they are whatever the locale.
bool EqualFolded(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(A[i])) != FoldAscii(static_cast<unsigned char>(B[i])))
      return false;
  }
  return true;
}

// Long keys cost no more than this many steps to hash.
constexpr size_t kHashedPrefix = 100;

}  // namespace

THashList::THashList(int32_t Size) : FSize(Size) {
  if (Size < 0) throw std::invalid_argument("THashList: negative size");
  FBuckets.resize(static_cast<size_t>(Size));
  FCompare[0] = EqualExact;
  FCompare[1] = EqualFolded;
}

THashList::~THashList() { Clear(); }

int32_t THashList::BucketOf(std::string_view Key) const {
  const size_t n = Key.size() < kHashedPrefix ? Key.size() : kHashedPrefix;
  uint32_t h = 0;  // 32-bit signed arithmetic that wraps, done unsigned to stay defined
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(Key[i]);
    if (FCaseInsensitive) c = FoldAscii(c);
    h = h * 23u + c;
  }
  if (FSize <= 0) return 0;
  const int32_t r = static_cast<int32_t>(h) % FSize;  // truncates toward zero, sign of h
  return r < 0 ? -r : r;
}

void THashList::Add(std::string_view Key, intptr_t Value) {
  if (FSize <= 0) throw std::invalid_argument("THashList: Add on a list without buckets");
  THashRec* rec = &FBuckets[static_cast<size_t>(BucketOf(Key))];
  if (!rec->Used) {
    rec->Key.assign(Key);
    rec->Value = Value;
    rec->Used = true;
    return;
  }
  // The whole chain is searched for a duplicate before the new node goes at its tail.
  for (;;) {
    if (KeysEqual(rec->Key, Key)) {
      if (FIgnoreDuplicates) return;
      // The key goes in whole: it may hold NULs, which Message() keeps and what() does not.
      throw Exception("Duplicated item: " + std::string(Key));
    }
    if (!rec->Next) break;
    rec = rec->Next.get();
  }
  auto node = std::make_unique<THashRec>();
  node->Used = true;
  node->Key.assign(Key);
  node->Value = Value;
  rec->Next = std::move(node);
}

bool THashList::Find(std::string_view Key, intptr_t& Value) const {
  if (FSize <= 0) return false;
  const THashRec* rec = &FBuckets[static_cast<size_t>(BucketOf(Key))];
  if (!rec->Used) return false;
  for (; rec != nullptr; rec = rec->Next.get()) {
    if (KeysEqual(rec->Key, Key)) {
      Value = rec->Value;
      return true;
    }
  }
  return false;
}

void THashList::Release(intptr_t Value) {
  if (FOnDelete) FOnDelete(*this, Value);
  if (Value == 0) return;
  switch (FOwnership) {
    case hoFreeMemory:
      std::free(reinterpret_cast<void*>(Value));
      break;
    case hoFreeObject:
      delete reinterpret_cast<THashObject*>(Value);
      break;
    case hoNone:
      break;
  }
}

void THashList::Clear() {
  // Take the buckets out first, so the list is already empty and consistent should a delete
  // callback look at it, and unlink chains one node at a time (no deep recursion).
  std::vector<THashRec> old;
  old.swap(FBuckets);
  FBuckets.resize(static_cast<size_t>(FSize));
  for (THashRec& slot : old) {
    if (slot.Used) Release(slot.Value);
    std::unique_ptr<THashRec> node = std::move(slot.Next);
    while (node) {
      Release(node->Value);
      node = std::move(node->Next);
    }
  }
}

}  // namespace norvale
