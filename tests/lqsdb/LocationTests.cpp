#include <gtest/gtest.h>

#include <string>

#include "lqsdb/Workspace.h"

namespace LqsPackage2::LqsDb {
namespace {

TEST(WorkspaceLocationTest, ServerTextsAreToldFromPathsAndShownWithoutPasswords) {
  struct Case {
    const char* location;
    bool server;
    const char* shown;
  };
  const Case cases[] = {
      {"C:\\Work\\team.lqsdb", false, "C:\\Work\\team.lqsdb"},
      {":memory:", false, ":memory:"},
      {"Z:\\odd=name.lqsdb", false, "Z:\\odd=name.lqsdb"},
      {"/srv/a=b/ws.lqsdb", false, "/srv/a=b/ws.lqsdb"},
      {"host=/tmp/s dbname=team", true, "dbname=team host=/tmp/s"},
      {"host=db.example password=s3cret user=pm dbname=team", true,
       "user=pm dbname=team host=db.example"},
      {"postgresql://pm:s3cret@db.example:5433/team?sslmode=require", true,
       "user=pm dbname=team host=db.example port=5433 sslmode=require"},
      {"postgres://db.example/team", true, "dbname=team host=db.example"},
      {"dbname='two words' password='it''s'", false, "dbname='two words' password='it''s'"},
      {"dbname='two words' password='x y'", true, "dbname='two words'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(Workspace::IsServerLocation(c.location), c.server);
    const std::string shown = Workspace::DisplayLocation(c.location);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  }
}

TEST(WorkspaceLocationTest, AnUnreadableServerUriIsNotShown) {
  const std::string shown = Workspace::DisplayLocation("postgresql://pm:s3cret@[bad");
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
}

}  // namespace
}  // namespace LqsPackage2::LqsDb
