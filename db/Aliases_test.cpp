#include "db/Aliases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/Exception.h"

namespace norvale {
namespace {

class AliasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvale-alias.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name) << text;
  }
  std::string dir_;
};

TEST_F(AliasesTest, SectionOrEmbeddedFile) {
  Write("aliases.ini",
        "; test aliases\n[other]\nengine=sqlite\n\n[ Norvale ]\n engine = PostgreSQL \n"
        "conninfo = host=h port=5 dbname=d\npassword=s3cret\n[LOCAL]\npath=sub.db\n");
  Write("sub.db", "");
  Write("PLAIN.db", "");
  AliasTarget pg = ResolveAlias("NORVALE", dir_);
  EXPECT_EQ(pg.engine, AliasTarget::Engine::kPostgres);
  EXPECT_EQ(pg.conninfo, "host=h port=5 dbname=d");
  EXPECT_EQ(pg.password, "s3cret");
  AliasTarget local = ResolveAlias("local", dir_);
  EXPECT_EQ(local.engine, AliasTarget::Engine::kSqlite);
  EXPECT_EQ(local.path, dir_ + "sub.db");
  AliasTarget plain = ResolveAlias("PLAIN", dir_);
  EXPECT_EQ(plain.path, dir_ + "PLAIN.db");
  EXPECT_FALSE(plain.password.has_value());
}

TEST_F(AliasesTest, UnresolvedAliasesRaise) {
  Write("aliases.ini",
        "[BADENGINE]\nengine=oracle\n[NOCONN]\nengine=postgresql\npassword=hidden1\n"
        "[NOFILE]\npath=missing.db\n");
  for (const char* alias : {"MISSING", "BADENGINE", "NOCONN", "NOFILE"}) {
    try {
      ResolveAlias(alias, dir_);
      ADD_FAILURE() << alias;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(alias), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("hidden1"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace norvale
