// Resolving an alias through aliases.ini: sections, the embedded file beside it, and the
// mistakes that must stop the program instead of sending it to another database.
#include "db/Aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/PostgresEngine.h"
#include "platform/Exception.h"
#include "platform/TempDir.h"

namespace norvale {
namespace {

class AliasesTest : public ::testing::Test {
 protected:
  void Write(const std::string& Name, const std::string& Text) { FDir.Write(Name, Text); }
  TTempDir FDir{"norvale-alias"};
};

TEST_F(AliasesTest, SectionOrEmbeddedFile) {
  Write("aliases.ini",
        "; test aliases\n[other]\nengine=sqlite\n\n[ Norvale ]\n engine = PostgreSQL \n"
        "conninfo = host=h port=5 dbname=d\npassword=s3cret\n[LOCAL]\npath=sub.db\n");
  Write("sub.db", "");
  Write("PLAIN.db", "");
  TAliasTarget pg = ResolveAlias("NORVALE", FDir.Path());
  EXPECT_EQ(pg.Engine, aePostgres);
  EXPECT_EQ(pg.Conninfo, "host=h port=5 dbname=d");
  EXPECT_EQ(pg.Password, "s3cret");
  TAliasTarget local = ResolveAlias("local", FDir.Path());
  EXPECT_EQ(local.Engine, aeSqlite);
  EXPECT_EQ(local.Path, FDir.Path() + "sub.db");
  TAliasTarget plain = ResolveAlias("PLAIN", FDir.Path());
  EXPECT_EQ(plain.Path, FDir.Path() + "PLAIN.db");
  EXPECT_FALSE(plain.Password.has_value());
}

TEST_F(AliasesTest, UnresolvedAliasesRaise) {
  Write("aliases.ini",
        "[BADENGINE]\nengine=oracle\n[NOCONN]\nengine=postgresql\npassword=hidden1\n"
        "[NOFILE]\npath=missing.db\n");
  for (const char* alias : {"MISSING", "BADENGINE", "NOCONN", "NOFILE"}) {
    try {
      ResolveAlias(alias, FDir.Path());
      ADD_FAILURE() << alias;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(alias), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("hidden1"), std::string::npos) << e.what();
    }
  }
}

// Mistakes that used to hide the alias's section, so that with NORVALE.db beside the program
// it went to that database in silence. Each is an error naming the file and the line, which it
// does not show: the line may hold a password.
TEST_F(AliasesTest, MistakenLinesAreErrorsNamingTheLine) {
  Write("NORVALE.db", "");
  struct TCase {
    const char* Text;
    int Line;
  };
  const TCase cases[] = {
      {"[NORVALE\nengine=postgresql\nconninfo=host=h password=Hush1234\n", 1},
      {"[NORVALE] server\nengine=postgresql\nconninfo=host=h\n", 1},
      {"; servers\n\n[NORVALE]\nengine=postgresql\nconninfo host=h password=Hush1234\n", 5},
      {"[OTHER]\npath=o.db\n[NORVALE]\n= Hush1234\n", 4},
      {"[NORVALE]\r\nengine=postgresql\r\npassword Hush1234\r\nconninfo=host=h\r\n", 3},
  };
  for (const TCase& c : cases) {
    Write("aliases.ini", c.Text);
    try {
      ResolveAlias("NORVALE", FDir.Path());
      ADD_FAILURE() << c.Text;
    } catch (const Exception& e) {
      const std::string where = FDir.Path() + "aliases.ini, line " + std::to_string(c.Line) + ":";
      EXPECT_EQ(e.Message().find(where), 0u) << e.Message();
      EXPECT_EQ(e.Message().find("Hush1234"), std::string::npos) << e.Message();
    }
  }
  // A UTF-8 byte-order mark, as some editors write one, is not part of the first line.
  Write("aliases.ini", "\xEF\xBB\xBF[NORVALE]\nengine=postgresql\nconninfo=host=h\n");
  EXPECT_EQ(ResolveAlias("NORVALE", FDir.Path()).Engine, aePostgres);
}

// libpq's message for a conninfo that it cannot read quotes the text around the fault, which may
// be the password. Neither the alias's error nor the engine's shows any part of the conninfo.
// (A build without the PostgreSQL engine has no libpq to read a conninfo.)
#ifndef NORVALE_NO_POSTGRES
TEST_F(AliasesTest, UnreadableConninfoShowsNoPartOfIt) {
  const std::string conninfos[] = {
      "host=h user=u password=Open SecretTail99",
      "host=h password='SecretTail99",
      "host=h pasword=Mistyped55",
      "postgresql://u:Zq7%%zzRolePw@h/db",
      "postgresql://u:Pw%00Null11@h/db",
      "postgresql://u:Secret88@h/db?sslmode=require&Hidden66",
      "postgresql://u@h/db?password=Over=Eq77",
      "postgresql://u:Secret88@[::1/db",
  };
  for (const std::string& conninfo : conninfos) {
    Write("aliases.ini", "[NORVALE]\nengine=postgresql\nconninfo=" + conninfo + "\n");
    std::vector<std::string> messages;
    try {
      ResolveAlias("NORVALE", FDir.Path());
      ADD_FAILURE() << conninfo;
    } catch (const Exception& e) {
      messages.push_back(e.Message());
      EXPECT_EQ(e.Message().find("Alias 'NORVALE': the conninfo in " + FDir.Path() +
                                 "aliases.ini cannot be read ("),
                0u)
          << e.Message();
    }
    try {
      engine::OpenPostgres(conninfo, "");
      ADD_FAILURE() << conninfo;
    } catch (const Exception& e) {
      messages.push_back(e.Message());
    }
    for (const std::string& message : messages) {
      for (size_t i = 0; i + 5 <= conninfo.size(); ++i) {
        EXPECT_EQ(message.find(conninfo.substr(i, 5)), std::string::npos)
            << conninfo << " -> " << message;
      }
    }
  }
}
#endif

}  // namespace
}  // namespace norvale
