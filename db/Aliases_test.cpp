// Resolving an alias through aliases.ini: sections, the embedded file beside it, and the
// mistakes that must stop the program instead of sending it to another database.
#include "db/Aliases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/PostgresEngine.h"
#include "platform/Exception.h"
#include "testing/TempDir.h"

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
  // The embedded file stands in where nothing names a database: no aliases.ini, or one of
  // comments alone, as the example shipped with the program is.
  for (const char* ini : {"", "; [PLAIN]\n; engine=postgresql\n\n# conninfo=host=h\n"}) {
    TTempDir dir("norvale-alias");
    dir.Write("PLAIN.db", "");
    if (*ini) dir.Write("aliases.ini", ini);
    TAliasTarget plain = ResolveAlias("PLAIN", dir.Path());
    EXPECT_EQ(plain.Path, dir.Path() + "PLAIN.db");
    EXPECT_FALSE(plain.Password.has_value());
  }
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

// Sections that would have run the program on NORVALE.db beside it while the database meant
// stays untouched: a misspelt section name, an unknown or misspelt key, a key of the other
// engine (a conninfo without engine=postgresql), a key or a section given twice, a setting
// outside any section. Each names the file, and the line and key where there is one.
TEST_F(AliasesTest, SectionsThatWouldOpenAnotherDatabaseAreErrors) {
  Write("NORVALE.db", "");
  Write("real.db", "");
  struct TCase {
    const char* Text;
    std::string Expected;  // the message's start, after the folder
  };
  const TCase cases[] = {
      {"[NORVAL]\nengine=sqlite\npath=real.db\n[BRANCH]\n",
       "Unknown alias 'NORVALE': " + FDir.Path() +
           "aliases.ini has no section [NORVALE] (its sections: [NORVAL], [BRANCH])"},
      {"[NORVALE]\npth=real.db\n", "aliases.ini, line 2: unknown key \"pth\""},
      {"[NORVALE]\nengine=sqlite\nPath=real.db\nPassw0rd=Hush1234\n",
       "aliases.ini, line 4: unknown key \"Passw0rd\""},
      {"[NORVALE]\nconninfo=host=h dbname=d password=Hush1234\n",
       "aliases.ini, line 2: the key \"conninfo\" belongs to engine=postgresql, but the section "
       "[NORVALE] has engine=sqlite"},
      {"[NORVALE]\nengine=sqlite\n\npassword=Hush1234\n",
       "aliases.ini, line 4: the key \"password\" belongs to engine=postgresql"},
      {"[NORVALE]\npath=NORVALE.db\nPATH=real.db\n",
       "aliases.ini, line 3: the key \"PATH\" is given twice in its section"},
      {"[NORVALE]\npath=real.db\n[norvale]\npath=NORVALE.db\n",
       "aliases.ini, line 3: a second section [norvale]"},
      {"engine=sqlite\npath=real.db\n", "aliases.ini, line 1: the setting \"engine\" comes before"},
      {"[]\npath=real.db\n", "aliases.ini, line 1: a section without a name"},
  };
  for (const TCase& c : cases) {
    Write("aliases.ini", c.Text);
    try {
      const TAliasTarget target = ResolveAlias("NORVALE", FDir.Path());
      ADD_FAILURE() << c.Text << " -> " << target.Path;
    } catch (const Exception& e) {
      const std::string expected = c.Expected[0] == 'U' ? c.Expected : FDir.Path() + c.Expected;
      EXPECT_EQ(e.Message().substr(0, expected.size()), expected) << c.Text;
      EXPECT_EQ(e.Message().find("Hush1234"), std::string::npos) << e.Message();
    }
  }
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
