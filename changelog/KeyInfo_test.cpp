/*
 * Tests that the key list asks its callback once per table regardless of letter case, keeps the
 * names given under the first spelling met, hands back values reset to -1, and forgets a lookup
 * whose callback raised so that the next lookup asks again.
 */
#include "changelog/KeyInfo.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"

namespace norvale {
namespace {

TEST(KeyInfoList, AsksOncePerTableIgnoringCaseAndResetsValues) {
  TKeyInfoList list;
  int calls = 0;
  TGetKeyFieldsEvent keys = [&](const std::string& Table, std::vector<std::string>& Names) {
    ++calls;
    // EMPTY gets no keys. An empty answer still counts as known, so the lowercase lookup below
    // does not ask again.
    if (Table != "EMPTY") Names = {Table + "_ID", "SEQ"};
  };
  TKeyList got;
  list.FetchKeys("Orders", got, keys);
  got[0].Value = 7;  // a value of an earlier statement
  list.FetchKeys("ORDERS", got, keys);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Name, "Orders_ID");  // the names of the first spelling met
  EXPECT_EQ(got[1].Name, "SEQ");
  EXPECT_EQ(got[0].Value, -1);
  EXPECT_EQ(got[1].Value, -1);
  list.FetchKeys("EMPTY", got, keys);
  list.FetchKeys("empty", got, keys);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(calls, 2);
}

TEST(KeyInfoList, CallbackThatRaisesStoresNothing) {
  TKeyInfoList list;
  int calls = 0;
  TGetKeyFieldsEvent failing = [&](const std::string&, std::vector<std::string>& Names) {
    ++calls;
    // This half-filled answer before the throw must not be kept.
    Names.push_back("HALF");
    throw Exception("catalogue unavailable");
  };
  TKeyList got;
  EXPECT_THROW(list.FetchKeys("T", got, failing), Exception);
  TGetKeyFieldsEvent working = [&](const std::string&, std::vector<std::string>& Names) {
    ++calls;
    Names.push_back("ID");
  };
  list.FetchKeys("T", got, working);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "ID");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace norvale
