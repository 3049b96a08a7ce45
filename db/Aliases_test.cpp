#include "db/Aliases.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"
#include "platform/TempDir.h"

namespace norvale {
namespace {

class AliasesTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text) { dir.Write(name, text); }
  TTempDir dir{"norvale-alias"};
};

TEST_F(AliasesTest, SectionOrEmbeddedFile) {
  Write("aliases.ini",
        "; test aliases\n[other]\nengine=sqlite\n\n[ Norvale ]\n engine = PostgreSQL \n"
        "conninfo = host=h port=5 dbname=d\npassword=s3cret\n[LOCAL]\npath=sub.db\n");
  Write("sub.db", "");
  Write("PLAIN.db", "");
  AliasTarget pg = ResolveAlias("NORVALE", dir.Path());
  EXPECT_EQ(pg.engine, AliasTarget::Engine::kPostgres);
  EXPECT_EQ(pg.conninfo, "host=h port=5 dbname=d");
  EXPECT_EQ(pg.password, "s3cret");
  AliasTarget local = ResolveAlias("local", dir.Path());
  EXPECT_EQ(local.engine, AliasTarget::Engine::kSqlite);
  EXPECT_EQ(local.path, dir.Path() + "sub.db");
  AliasTarget plain = ResolveAlias("PLAIN", dir.Path());
  EXPECT_EQ(plain.path, dir.Path() + "PLAIN.db");
  EXPECT_FALSE(plain.password.has_value());
}

TEST_F(AliasesTest, UnresolvedAliasesRaise) {
  Write("aliases.ini",
        "[BADENGINE]\nengine=oracle\n[NOCONN]\nengine=postgresql\npassword=hidden1\n"
        "[NOFILE]\npath=missing.db\n");
  for (const char* alias : {"MISSING", "BADENGINE", "NOCONN", "NOFILE"}) {
    try {
      ResolveAlias(alias, dir.Path());
      ADD_FAILURE() << alias;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(alias), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("hidden1"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace norvale
