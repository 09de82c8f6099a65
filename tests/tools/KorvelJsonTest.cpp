// korvel for scripts: --json on every command, read back with Python's json
// module; "--", -V, --exclude and file-type names; the README's file-type
// table and the man page checked against the program itself.

#include <sys/stat.h>

#include <regex>
#include <set>

#include "tests/tools/KorvelFixture.h"

namespace KorvelTesting {
namespace {

// Checks korvel as scripts use it: a test runs a command with --json, hands the captured output to
// a Python helper and compares the values of expressions over the parsed document. Values come
// back as JSON text, so expected strings carry their quotes, and an id or path taken from one
// document can be compared with another as it is. Files and folders live in the fixture's root_,
// and later steps depend on earlier ones, as a package must be built before it is listed, imported
// or answered. The last tests hold the README and the man page against the program's own output.
class KorvelJsonTest : public KorvelFixture {
 protected:
  // Runs korvel and reads its standard output with json_query.py: the value
  // of each expression over the document `d`, as JSON text, one per entry.
  // Fails the test when standard output is not exactly one JSON document.
  std::vector<std::string> Query(const Result& result, const std::vector<std::string>& expressions) {
    const fs::path file = root_ / "document.json";
    WriteFile(file, result.out);
    std::vector<std::string> args = {KORVEL_JSON_QUERY, file.string()};
    args.insert(args.end(), expressions.begin(), expressions.end());
    // This run overwrites the stdout and stderr files that korvel wrote. That does no harm,
    // because `result` already holds its text as strings.
    const Result query = Run("python3", args);
    EXPECT_EQ(query.status, 0) << query.err << "\nkorvel wrote:\n" << result.out;
    std::vector<std::string> values;
    std::istringstream lines(query.out);
    for (std::string line; std::getline(lines, line);) values.push_back(line);
    // When the helper fails or prints too few lines, the rest is filled with empty strings.
    // Callers can then index the answer, as in Query(...)[0], and the test goes on to report a
    // mismatch instead of reading past the end.
    values.resize(expressions.size());
    return values;
  }

  // Build passes no --workspace, so this is the place korvel picks by itself: beside
  // out/request.lqp, with the same stem.
  std::string Workspace() const { return (root_ / "out" / "request.lqsdb").string(); }
};

// Adds the quotes but escapes nothing. Text with characters that JSON escapes must be passed
// already escaped, as the message about "htm" in the failure test is.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

TEST_F(KorvelJsonTest, EveryCommandWritesOneDocumentThatNamesWhatItDid) {
  const Result built = Build({"--json"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(Query(built, {"d['command']", "d['status']", "d['package']['path']",
                          "d['package']['size']",
                          "d['workspace']", "d['counts']['documents']",
                          "d['counts']['containers']", "len(d['containers'])",
                          "sum(len(c['files']) for c in d['containers']) == d['counts']['files']",
                          "d['package']['id'].startswith('{')"}),
            (std::vector<std::string>{Quoted("build"), "0", Quoted(Package().string()),
                                      std::to_string(fs::file_size(Package())),
                                      Quoted(Workspace()), "14", "3", "3", "true", "true"}));
  // Kept with its JSON quotes, so it can stand in the expected values below without Quoted.
  const std::string packageId = Query(built, {"d['package']['id']"})[0];

  const Result listed = Korvel({"list", "--json", Package().string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(Query(listed, {"d['command']", "[e['name'] for e in d['entries']]",
                           "d['package']['id']", "d['manifest']['fileCount']"}),
            (std::vector<std::string>{
                Quoted("list"),
                R"(["PackageData1.lqpc", "PackageData2.lqpc", "PackageData3.lqpc", )"
                R"("Contents.xml", "KORVELPackage.lqpd"])",
                packageId, "19"}));

  // Here --json comes after the package, while list above takes it before: both positions must
  // work.
  const Result opened = Korvel({"open", Package().string(), "--json"});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_EQ(Query(opened, {"d['package']['id']", "d['package']['type']", "d['requiredLanguages']",
                           "d['importedBefore']"}),
            (std::vector<std::string>{packageId, Quoted("Request"), R"(["1031", "1036", "1040"])",
                                      "null"}));
  // The test doesn't create this file; the build has to have left it beside the package.
  const fs::path contents = root_ / "out" / "request.Contents.xml";
  const Result manifest = Korvel({"open", "--json", "--contents", contents.string()});
  ASSERT_EQ(manifest.status, 0) << manifest.err;
  EXPECT_EQ(Query(manifest, {"d['contents']", "d['languages']"}),
            (std::vector<std::string>{Quoted(contents.string()), R"(["1031", "1036", "1040"])"}));

  // The translator's side: import, answer, undo.
  const std::string workspace = (root_ / "translator" / "work.lqsdb").string();
  const fs::path folder = root_ / "translator" / "project";
  // Neither the workspace nor the project folder exists yet, which is why each of the 19 files
  // must be reported as "new".
  const Result imported = Korvel({"import", Package().string(), "--workspace", workspace,
                                  "--project-folder", folder.string(), "--json"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Query(imported,
                  {"d['package']['id']", "d['project']['new']", "d['counts']['written']",
                   "len(d['files'])", "sorted({f['action'] for f in d['files']})",
                   "os.path.isfile(d['backup'])",
                   "all(os.path.isfile(f['path']) for f in d['files'])"}),
            (std::vector<std::string>{packageId, "true", "19", "19", R"(["new"])", "true",
                                      "true"}));
  // Still in JSON form, quotes included: right for comparing with later documents, but not yet
  // usable as an argument.
  const std::string backup = Query(imported, {"d['backup']"})[0];

  const fs::path reply = root_ / "translator" / "reply.lqp";
  const Result answered = Korvel({"return", "--workspace", workspace, "--request",
                                  Package().string(), "--out", reply.string(), "--json"});
  ASSERT_EQ(answered.status, 0) << answered.err;
  // The reply is a package of its own, so its id must differ from the id of the request that it
  // answers.
  EXPECT_EQ(Query(answered, {"d['command']", "d['answers']['id']", "d['package']['path']",
                             "d['package']['size']", "d['package']['id'] != d['answers']['id']"}),
            (std::vector<std::string>{Quoted("return"), packageId, Quoted(reply.string()),
                                      std::to_string(fs::file_size(reply)), "true"}));

  // substr drops the first and last character, the JSON quotes, to get the bare path. That is
  // enough as long as the path holds nothing that JSON escapes.
  const Result undone =
      Korvel({"undo", "--json", "--backup", backup.substr(1, backup.size() - 2)});
  ASSERT_EQ(undone.status, 0) << undone.err;
  // The import wrote only new files: the undo had nothing to put back, and
  // says so.
  EXPECT_EQ(Query(undone, {"d['command']", "d['backup']", "d['restored']", "d['nothingToRestore']"}),
            (std::vector<std::string>{Quoted("undo"), backup, "0", "true"}));
  // Run after the undo on purpose: the record must still be listed then, with its state showing
  // what the undo found.
  const Result history =
      Korvel({"undo", "--list", "--json", "--workspace", workspace});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(Query(history, {"d['count']", "d['records'][0]['journal']",
                            "d['records'][0]['package']['id']", "d['records'][0]['fileCount']",
                            "d['records'][0]['state']"}),
            (std::vector<std::string>{"1", backup, packageId, "19", Quoted("nothingToRestore")}));

  // The commands that only tell.
  EXPECT_EQ(Query(Korvel({"types", "--json"}),
                  {"d['count'] == len(d['types'])", "d['types'][0]",
                   "sorted({t['typeId'] for t in d['types']}) == list(range(1, d['count'] + 1))"}),
            (std::vector<std::string>{
                "true", R"({"name": "Plain text", "patterns": ["*.txt", "*.text"], "typeId": 1})",
                "true"}));
  EXPECT_EQ(Query(Korvel({"help", "build", "--json"}),
                  {"d['topic']", "d['usage'].startswith('usage: korvel build')"}),
            (std::vector<std::string>{Quoted("build"), "true"}));
  for (const char* option : {"-V", "--version"}) {
    const Result version = Korvel({option, "--json"});
    EXPECT_EQ(version.status, 0) << option;
    // Two dots stand for a version of three parts, such as 1.2.3.
    EXPECT_EQ(Query(version, {"d['command']", "d['version'].count('.')"}),
              (std::vector<std::string>{Quoted("version"), "2"}))
        << option;
  }
}

TEST_F(KorvelJsonTest, FailuresAndUsageErrorsAreDocumentsTooWithTheirExitStatus) {
  const struct {
    std::vector<std::string> args;
    int status;
    // The length depends on the kind of error: four values for a failure, two for a usage error.
    // It must match the expressions chosen in the loop below.
    std::vector<std::string> expected;  // kind, number, source, description start or message
  } cases[] = {
      {{"list", "--json", (root_ / "missing.lqp").string()},
       1,
       {Quoted("failure"), "53", Quoted("korvel.List"),
        Quoted("File not found: " + (root_ / "missing.lqp").string() +
               " (no package file there)")}},
      {{"build", "--json", "--project", (root_ / "none").string(), "--out", Package().string()},
       1,
       {Quoted("failure"), "76", Quoted("korvel.ScanProject"),
        Quoted("Path not found: " + (root_ / "none").string() +
               " (the project folder does not exist)")}},
      // The usage error comes before --json is reached: it still counts.
      {{"import", "--bogus", "--json"}, 2, {Quoted("usage"), Quoted("unknown option --bogus")}},
      {{"build", "--project", project_.string(), "--out", Package().string(), "--include-types",
        "html,htm", "--json"},
       2,
       {Quoted("usage"),
        Quoted("--include-types: \\\"htm\\\" is neither the id nor the name of a file type "
               "(korvel types lists them)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result result = Korvel(c.args);
    EXPECT_EQ(result.status, c.status) << result.err;
    // Status 2 is a usage error, for which only the kind and the message are compared; failures
    // with status 1 also have a number and a source.
    const bool usage = c.status == 2;
    const std::vector<std::string> expressions =
        usage ? std::vector<std::string>{"d['error']['kind']", "d['error']['message']"}
              : std::vector<std::string>{"d['error']['kind']", "d['error']['number']",
                                         "d['error']['source']", "d['error']['description']"};
    EXPECT_EQ(Query(result, expressions), c.expected);
    // The command must be named even if its arguments could not be parsed, as with import --bogus.
    EXPECT_EQ(Query(result, {"d['status']", "d['command']"}),
              (std::vector<std::string>{std::to_string(c.status), Quoted(c.args[0])}));
    // The message for people still goes to standard error.
    EXPECT_NE(result.err.find("korvel"), std::string::npos);
  }
  // Two of the cases name this path as --out, and neither may leave a package there.
  EXPECT_FALSE(fs::exists(Package()));
}

TEST_F(KorvelJsonTest, PathBytesThatAreNotUtf8SurviveTheDocument) {
  // The byte E9 alone is not valid UTF-8, and the line break has to be escaped in JSON. No such
  // file exists, so the name comes back in the error's description.
  const std::string name = std::string("caf\xe9\n.lqp");  // Latin-1 and a line break
  const Result result = Korvel({"list", "--json", (root_ / name).string()});
  EXPECT_EQ(result.status, 1);
  // os.fsencode turns the surrogate U+DCE9 back into the byte E9, so the comparison is made on the
  // bytes of the name. A replacement character in the document would not match.
  EXPECT_EQ(Query(result, {"os.fsencode(d['error']['description']).endswith("
                           "b'/caf\\xe9\\n.lqp (no package file there)')"}),
            (std::vector<std::string>{"true"}));
}

TEST_F(KorvelJsonTest, DoubleDashEndsTheOptions) {
  ASSERT_EQ(Build({"--quiet"}).status, 0);
  fs::copy_file(Package(), root_ / "-odd.lqp");
  const std::string odd = "-odd.lqp";
  // As an argument after "--", run in the folder that holds it.
  const std::string in = "cd " + Quote(root_.string()) + " && ";
  const auto korvelHere = [&](const std::vector<std::string>& args) {
    return Collect(std::system((in + CommandLine(KORVEL_BINARY, args)).c_str()));
  };
  const Result listed = korvelHere({"list", "--json", "--", odd});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(Query(listed, {"os.path.basename(d['package']['path'])"}),
            (std::vector<std::string>{Quoted(odd)}));
  EXPECT_EQ(korvelHere({"list", odd}).status, 2);  // an option without "--"
  const Result opened = korvelHere({"open", "--", odd});
  EXPECT_EQ(opened.status, 0) << opened.err;
  // After "--", an option's name is an argument like any other.
  const Result build = Build({"--", "--quiet"});
  EXPECT_EQ(build.status, 2);
  EXPECT_NE(build.err.find("unexpected argument \"--quiet\""), std::string::npos) << build.err;
  // Everything after "--" is an operand, so import sees three of them: the package, "--workspace"
  // and "w.lqsdb".
  const Result import = korvelHere({"import", "--", odd, "--workspace", "w.lqsdb"});
  EXPECT_EQ(import.status, 2);
  EXPECT_NE(import.err.find("import takes one package file"), std::string::npos) << import.err;
}

TEST_F(KorvelJsonTest, ExcludedDocumentsAndFoldersAreLeftOutBeforeTheyAreLookedAt) {
  // Neither would pass the scan: a name a Windows peer cannot create and a FIFO.
  WriteFile(project_ / "1031" / "notes" / "draft:1.txt", "x");
  // Opening a FIFO for reading blocks until a writer comes, and there is none here, so the build
  // must leave it out without trying to read it.
  ASSERT_EQ(mkfifo((project_ / "1036" / "pipe.bak").c_str(), 0600), 0);
  WriteFile(project_ / "1040" / "strings.bak", "old");
  // The option is repeated, and given both with a space and with "=", so both spellings have to
  // add to one list.
  const Result result = Build({"--json", "--exclude", "notes", "--exclude=*.bak", "--exclude",
                               "help/*.html"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("warning"), std::string::npos) << result.err;
  // The set merges languages, so a path found in several of them appears once, and the files whose
  // path starts with memory or terms are filtered out. In the count, the folder notes is one
  // entry: 1 + 2 .bak files + 6 help pages = 9.
  EXPECT_EQ(Query(result, {"sorted({f['path'] for c in d['containers'] for f in c['files'] "
                           "if not f['path'].startswith(('memory', 'terms'))})",
                           "d['counts']['excluded']"}),
            (std::vector<std::string>{
                R"(["help\\changes.txt", "readme.txt", "strings.xml"])",
                // notes, pipe.bak, strings.bak and 2 + 2 + 2 help pages
                "9"}));
  // Which globs reach the bad name: one with "/" is anchored at the
  // language folder and its "*" stops at "/"; letter case counts.
  const struct {
    const char* glob;
    // 0 where the glob reaches notes/draft:1.txt, 1 where the file stays in and stops the build.
    // "/draft:1.txt" misses because the file lies one folder deeper, and "/n*.txt" because its "*"
    // would have to cross the "/".
    int status;
  } globs[] = {{"draft:1.txt", 0}, {"notes/draft:?.txt", 0}, {"*/*.txt", 0},
               {"/draft:1.txt", 1}, {"/n*.txt", 1},       {"Notes", 1}};
  for (const auto& c : globs) {
    SCOPED_TRACE(c.glob);
    // "*.bak" is excluded in each round because the FIFO is still in the project. Otherwise a
    // status of 1 could come from it and not from the glob being tested.
    const Result built = Build({"--quiet", "--exclude", c.glob, "--exclude", "*.bak"});
    EXPECT_EQ(built.status, c.status) << built.err;
    if (c.status == 1) {
      EXPECT_NE(built.err.find("error 52: "), std::string::npos) << built.err;
    }
  }
  // An --exclude at the very end has no value, which is a usage error.
  EXPECT_EQ(Korvel({"build", "--project", project_.string(), "--out", Package().string(),
                    "--exclude"})
                .status,
            2);
}

TEST_F(KorvelJsonTest, IncludeTypesTakeNamesAsWellAsIds) {
  const struct {
    const char* list;
    // The ids as korvel reports them: sorted and without repeats. " Plain Text , 13 ,1" becomes 1,
    // 13 and 1 again, hence "1,13"; spaces around a name and its letter case don't count.
    const char* ids;
  } good[] = {
      {"13", "13"},
      {"HTML", "13"},
      {"plain text,xml", "1,15"},
      {" Plain Text , 13 ,1", "1,13"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.list);
    // Each round starts without the package and workspace of the one before.
    fs::remove_all(root_ / "out");
    const Result result = Build({"--json", "--quiet", "--include-types", c.list});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Query(result, {"d['includeTypes']"}), (std::vector<std::string>{Quoted(c.ids)}));
  }
  // A name must be given whole, so "plain" doesn't stand for "plain text", and only commas
  // separate entries.
  for (const char* bad : {"999", "htm", "plain", "13,,1", "", "html;xml"}) {
    SCOPED_TRACE(bad);
    const Result result = Build({"--include-types", bad});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find("--include-types"), std::string::npos) << result.err;
  }
}

TEST_F(KorvelJsonTest, ReadmeFileTypeTableIsTheOutputOfKorvelTypes) {
  const Result types = Korvel({"types", "--markdown"});
  ASSERT_EQ(types.status, 0);
  const std::string readme = ReadFile(KORVEL_README);
  const std::size_t start = readme.find("| Id | File type | Patterns |");
  ASSERT_NE(start, std::string::npos);
  // The table ends at the first blank line. The length end + 1 - start takes in the line break of
  // the last row but not the blank line, as the program's output ends the same way. If no blank
  // line follows, the rest of the file is compared.
  const std::size_t end = readme.find("\n\n", start);
  EXPECT_EQ(readme.substr(start, end + 1 - start), types.out)
      << "README.md's file-type table differs from the program's: replace it with the output of "
         "\"korvel types --markdown\"";
  // The plain table has the same types, one line each after its heading.
  const Result plain = Korvel({"types"});
  // The Markdown table has two lines above its rows, the headings and the rule below them, and the
  // plain one has a single heading. For 20 types that is 22 lines against 21.
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'),
            std::count(types.out.begin(), types.out.end(), '\n') - 1);
}

TEST_F(KorvelJsonTest, ManPageNamesEveryCommandAndOption) {
  std::string page = ReadFile(KORVEL_MAN_PAGE);
  // Man page sources write a hyphen as "\-", so "\-\-json" becomes "--json" and can be searched
  // for as the help spells it.
  page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
  // Gathers what is absent over the whole test, so that one run reports it together; an option
  // shared by several commands is listed once.
  std::set<std::string> missing;
  const std::regex option(R"(--[a-z][a-z-]*)");
  for (const char* command :
       {"build", "list", "verify", "open", "import", "undo", "return", "types", "workspace"}) {
    if (page.find(".SS " + std::string(command)) == std::string::npos) missing.insert(command);
    const std::string usage = Korvel({"help", command}).out;
    // The pattern takes long options only, so short ones such as -q are not looked for in the
    // page.
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it)
      if (page.find(it->str()) == std::string::npos) missing.insert(it->str());
  }
  for (const char* section : {".SH EXIT STATUS", ".SH FILES", ".SH SEE ALSO", "korvel version"})
    if (page.find(section) == std::string::npos) missing.insert(section);
  // The statuses of signals have their entries.
  for (const char* status : {"130", "143", "141"})
    if (page.find(".B " + std::string(status) + "\n") == std::string::npos) missing.insert(status);
  // Among the statuses looked for, 130, 143 and 141 are 128 plus SIGINT (2), SIGTERM (15) and
  // SIGPIPE (13).
  EXPECT_TRUE(missing.empty()) << testing::PrintToString(missing);
}

}  // namespace
}  // namespace KorvelTesting
