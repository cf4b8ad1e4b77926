/*
 * Exercises the file server end to end: names resolving to disk, full and package paths,
 * configuration documents becoming folders and packages, and opening, searching, creating and
 * erasing with mixed letter case or failing input. The resolve cases build their own FileServer,
 * while the ServerTest cases write a configuration into a scratch folder and load it through
 * Configure. Where packages matter, their contents go into FakePackage::Library() first, because
 * Configure opens them; the case then reads through Slurp or its own FileStream. The registry and
 * the count of destroyed packages are static, so the fixture clears the first around a case, and
 * the second is compared with a value taken beforehand. A LogTail is made before the calls whose
 * messages it checks.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "engine/file/FileServer.h"
#include "file_fixture.h"
#include "tests/support/file_read.h"

using filetest::FakePackage;
using filetest::GdpFirst;
using tln::fs::FileServer;
using tln::fs::FileStream;
using tln_test::Exists;
using tln_test::LogTail;
using tln_test::ReadFile;
using tln_test::TempFolder;

namespace {

// The bodies used here are plain ASCII, which windows-1251 encodes with the same bytes, so the
// declared encoding does not alter them.
std::string Cfg(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\" ?>\n" + body + "\n";
}

// A server on a scratch data folder, configured the way the kernel does it: the
// configuration is "data/FileServer.cfg" under the data folder (written here as
// "Data/FileServer.cfg", so it is found whatever its case).
class ServerTest : public filetest::ServerOnScratch {
 protected:
  // A second call in the same case rewrites the file and loads it into the same server, which is
  // how the reload cases work. Packages named in the body must already be in
  // FakePackage::Library().
  bool Configure(const std::string& body) {
    dir.Put("Data/FileServer.cfg", Cfg(body));
    return server.LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str()));
  }

  // A failed open gives a marker instead of an empty string, so a missing file and an empty one
  // stay distinct. The buffer is sized from GetSize and then cut to what Read returned, so a short
  // read shows as a shorter text.
  std::string Slurp(const char* name, unsigned mode = 1) {
    FileStream s(&server);
    if (!s.Open(CStr(name), mode)) return "<not opened>";
    std::string bytes(s.GetSize(), '\0');
    bytes.resize(s.Read(bytes.data(), static_cast<unsigned>(bytes.size())));
    return bytes;
  }
};

// An alias is replaced by its folder's path on disk and by its gdpPath in a package: with path
// data\tex, %textures%/a.dds becomes data/tex/a.dds on disk and tex/a.dds in a package. A closed
// but unknown alias is kept as an ordinary folder name under the data folder, while an unclosed %
// leaves the full and package paths empty.
TEST(FileServerResolve, NamesResolveThroughAliasesOrFolderZero) {
  TempFolder dir;
  dir.Put("FileServer.cfg",
          Cfg("<FileServer><Folder name=\"Textures\" path=\"data\\tex\" gdpPath=\"tex\" /></FileServer>"));
  FileServer server;
  ASSERT_TRUE(server.LoadConfig(CStr((":" + dir / "FileServer.cfg").c_str()), CStr(".")));
  // Resolved paths come back in lower case, so the working folder has to be lowered before it can
  // be compared.
  const std::string cwd = filetest::Lower(filetest::Cwd());

  struct Case {
    const char* name;
    std::string disk, full, package;
  } cases[] = {
      {"%textures%/a.dds", "data/tex/a.dds", cwd + "/data/tex/a.dds", "tex/a.dds"},
      {"%textures%a.dds", "data/tex/a.dds", cwd + "/data/tex/a.dds", "tex/a.dds"},
      {"%TexTures%/a.dds", "data/tex/a.dds", cwd + "/data/tex/a.dds", "tex/a.dds"},
      {"%unknown%/a.dds", "./%unknown%/a.dds", cwd + "/%unknown%/a.dds", "%unknown%/a.dds"},
      {"%broken", "%broken", "", ""},
      {":c:/x.txt", "c:/x.txt", "c:/x.txt", "c:/x.txt"},
      {"c:/x.txt", "c:/x.txt", "c:/x.txt", "c:/x.txt"},
      {":/abs/x.txt", "/abs/x.txt", "/abs/x.txt", "/abs/x.txt"},
      {"models/a.xml", "./models/a.xml", cwd + "/models/a.xml", "models/a.xml"},
      {"", "", "", ""},
  };
  LogTail log;
  for (const Case& c : cases) {
    // A new result for each row, so a field that ResolveName leaves alone cannot pass with the
    // previous row's value.
    FileServer::ResolvedName r;
    server.ResolveName(r, CStr(c.name));
    EXPECT_EQ(r.diskPath.c_str(), c.disk) << c.name;
    EXPECT_EQ(r.fullPath.c_str(), c.full) << c.name;
    EXPECT_EQ(r.packagePath.c_str(), c.package) << c.name;
  }
  EXPECT_TRUE(log.Has("Invalid file name %broken\n"));
  EXPECT_TRUE(log.Has("fileServer[0224]"));
}

TEST(FileServerResolve, AliasedNamesComeBack) {
  TempFolder dir;
  dir.Put("FileServer.cfg", Cfg("<FileServer>"
                                "<Folder name=\"Textures\" path=\"data\\tex\" gdpPath=\"tex\" />"
                                "<Folder name=\"Opt\" path=\"/Opt/Thing\" />"
                                "</FileServer>"));
  FileServer server;
  ASSERT_TRUE(server.LoadConfig(CStr((":" + dir / "FileServer.cfg").c_str()), CStr(".")));
  const std::string cwd = filetest::Lower(filetest::Cwd());
  // Tex\A.dds is compared as tex/a.dds, and its start tex/, the gdpPath of Textures, is exchanged
  // for %textures%/. Opt has no gdpPath, and the last two rows show that such a folder does not
  // claim other relative names.
  struct Case {
    std::string path, aliased;
  } cases[] = {
      {"Tex\\A.dds", "%textures%/a.dds"},           // package paths compare with gdpPath
      {"./data/tex/a.dds", "data/tex/a.dds"},       // './' paths with path; folder 0 first
      {cwd + "/data/tex/a.dds", "data/tex/a.dds"},  // absolute ones with fullPath
      {"/opt/thing/x.txt", "%opt%/x.txt"},
      {"Other\\B", "Other\\B"},                     // no match: unchanged, not normalised
      {"x", "x"},
  };
  for (const Case& c : cases) {
    CStr out;
    server.GetAliasedName(out, CStr(c.path.c_str()));
    EXPECT_EQ(out.c_str(), c.aliased) << c.path;
  }
}

// Aliases with an empty or relative path lie in the data folder, not in the working folder the
// game was started from; an absolute path stays where it is.
TEST(FileServerResolve, RelativeAliasesResolveBelowTheDataFolder) {
  TempFolder dir;
  dir.Put("FileServer.cfg", Cfg("<FileServer><Folder name=\"engine\" path=\"\" />"
                                "<Folder name=\"tex\" path=\"Data\\Tex\" />"
                                "<Folder name=\"abs\" path=\"/opt/thing\" /></FileServer>"));
  // The folder game is not created: names resolve as text, without the data folder having to
  // exist.
  const std::string absolute = filetest::Lower(dir / "game");
  const std::string cwd = filetest::Lower(filetest::Cwd());
  // A relative data folder (as when the game starts beside it): the working folder itself.
  const std::string relative = "../" + cwd.substr(cwd.find_last_of('/') + 1);
  struct Case {
    std::string root;      // as given to the server
    std::string disk;      // where names of the data folder start on disk
    std::string full;
  } cases[] = {
      {absolute, absolute + "/", absolute + "/"},
      {relative, relative + "/", cwd + "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    FileServer server;
    // The configuration is named by an absolute path after ':', so the same file is read whatever
    // data folder the row gives.
    ASSERT_TRUE(server.LoadConfig(CStr((":" + dir / "FileServer.cfg").c_str()), CStr(c.root.c_str())));
    const struct {
      const char* name;
      std::string disk, full;
    } names[] = {
        {"%engine%/scripts/core.lua", c.disk + "scripts/core.lua", c.full + "scripts/core.lua"},
        {"%tex%/a.dds", c.disk + "data/tex/a.dds", c.full + "data/tex/a.dds"},
        {"%abs%/x.txt", "/opt/thing/x.txt", "/opt/thing/x.txt"},
        {"plain.txt", c.disk + "plain.txt", c.full + "plain.txt"},
    };
    for (const auto& n : names) {
      FileServer::ResolvedName r;
      server.ResolveName(r, CStr(n.name));
      EXPECT_EQ(r.diskPath.c_str(), n.disk) << n.name;
      EXPECT_EQ(r.fullPath.c_str(), n.full) << n.name;
    }
    // The folder's path stays as configured.
    EXPECT_EQ(server.GetFolders()[2].path, "data/tex/");
  }
}

TEST(FileServerWildcard, WholeNamesMatchIgnoringCase) {
  // The pattern has to cover the whole text, and a star may take nothing. For mississippi against
  // m*iss*ppi the first star takes nothing and the second takes issi, which leaves ppi for the
  // end; with ppx no split works.
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a.xml", "a.xml", true},      {"a.xml.bak", "a.xml", false}, {"a.x", "a.xml", false},
      {"A.XML", "*.xml", true},      {"a.xml.bak", "*.xml", false}, {"abc", "a?c", true},
      {"ac", "a?c", false},          {"noext", "*.*", true},        {"a", "a*", true},
      {"ab", "a*b*", true},          {"", "*", true},               {"", "", true},
      {"x", "", false},              {"aXbXc", "*x*x*", true},      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false}, {"abc", "*?", true},     {"", "?", false},
  };
  for (const Case& c : cases) EXPECT_EQ(tln::fs::WildcardMatch(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
  // A null text matches nothing, not even a lone star, although an empty text does match it.
  EXPECT_FALSE(tln::fs::WildcardMatch(nullptr, "*"));
  // A long run of stars against a long text stays linear enough to finish at once.
  const std::string text(20000, 'a');
  // The text holds no b, so the matcher must exhaust its choices before it can say no. One that
  // branched afresh at each star would not come back.
  const std::string pattern = std::string(5000, '*') + "b";
  EXPECT_FALSE(tln::fs::WildcardMatch(text.c_str(), pattern.c_str()));
}

TEST_F(ServerTest, FoldersKeepDocumentOrderAndUnknownAttributesAreIgnored) {
  ASSERT_TRUE(Configure("<FileServer colour=\"blue\">"
                        "<Folder name=\"Zeta\" path=\"z\" gdpPath=\"zz\" />"
                        "<Other name=\"skip\" />"
                        "<Folder name=\"alpha\" odd=\"1\" />"
                        "<Folder path=\"m\\\\n\" />"
                        "</FileServer>"));
  // The server puts the data folder in front of the document's own, so three Folder elements give
  // four entries and Other adds none.
  const auto& f = server.GetFolders();
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].name, "");
  EXPECT_EQ(f[0].path.c_str(), filetest::Lower(dir.path()) + "/");
  EXPECT_EQ(f[1].name, "zeta");
  EXPECT_EQ(f[1].path, "z/");
  EXPECT_EQ(f[1].gdpPath, "zz/");
  EXPECT_EQ(f[2].name, "alpha");
  // An empty path gets no closing slash, which would turn it into the root folder.
  EXPECT_EQ(f[2].path, "");
  EXPECT_EQ(f[2].gdpPath, "");
  // The attribute holds two backslashes; each becomes a slash and the pair is not folded, hence
  // m//n/.
  EXPECT_EQ(f[3].path, "m//n/");
  EXPECT_TRUE(server.IsInitialised());
  // A document without the element is still a configuration.
  EXPECT_TRUE(Configure("<Other />"));
  EXPECT_EQ(server.GetFolders().size(), 1u);
}

TEST_F(ServerTest, PackageIdsGrowAndTheSameNameGivesTheSameId) {
  FakePackage::Library()["a.gdp"] = {{"x.txt", "a"}};
  FakePackage::Library()["b.gdp"] = {{"x.txt", "b"}};
  FakePackage::Library()["c.gdp"] = {};
  LogTail log;
  ASSERT_TRUE(Configure("<FileServer>"
                        "<Package file=\"a.gdp\" prefix=\"pre\" />"
                        "<Package file=\"B.GDP\" />"
                        "<Package file=\"A.gdp\" />"
                        "<Package file=\"missing.gdp\" />"
                        "<Package prefix=\"nofile\" />"
                        "</FileServer>"));
  // Five Package elements leave two packages: A.gdp names the first one again, missing.gdp cannot
  // be opened, and the last has no file.
  ASSERT_EQ(server.GetPackages().size(), 2u);
  EXPECT_EQ(server.GetPackages()[0]->GetId(), 0);
  EXPECT_EQ(server.GetPackages()[1]->GetId(), 1);
  // The prefix comes from the first element; the later A.gdp, which has none, does not clear it.
  EXPECT_EQ(server.FindPackage(CStr("a.gdp"))->GetPrefix(), "pre");
  EXPECT_EQ(server.AttachPackage(CStr("A.GDP"), false, false), 0);
  EXPECT_TRUE(log.Has("Error opening package \"missing.gdp\" (Error: Can't open file missing.gdp)\n"));

  // Id 0 is not handed out again after this: c.gdp gets 2, and a.gdp itself comes back as 3.
  EXPECT_TRUE(server.DetachPackageById(0));
  EXPECT_FALSE(server.DetachPackageById(0));
  EXPECT_EQ(server.AttachPackage(CStr("c.gdp"), false, false), 2);
  EXPECT_EQ(server.AttachPackage(CStr("a.gdp"), false, false), 3);
  // new.gdp is not in the registry, and FakePackage::Open accepts such a name only for kind 2, so
  // a valid id shows that the request to create reached it.
  EXPECT_EQ(server.AttachPackage(CStr("new.gdp"), true, true), 4);  // created
  EXPECT_TRUE(server.DetachPackage(CStr("B.gdp")));
  // GetPackage looks up an id, not a position: three packages are still attached, but id 1 went
  // with B.gdp.
  EXPECT_EQ(server.GetPackage(1), nullptr);
  EXPECT_EQ(server.AttachPackage(CStr("nothere.gdp"), false, false), -1);
  // A reload starts a new list, but ids are never given twice.
  ASSERT_TRUE(Configure("<FileServer><Package file=\"b.gdp\" /></FileServer>"));
  ASSERT_EQ(server.GetPackages().size(), 1u);
  // Ids 0 to 4 were given out above, and the failed attaches of missing.gdp and nothere.gdp used
  // none, so the next is 5.
  EXPECT_EQ(server.GetPackages()[0]->GetId(), 5);
}

TEST_F(ServerTest, ReloadKeepsEnableMappingUnlessTheFileSetsIt) {
  // The rows run in order on one server, so a row that sets nothing expects the value left by the
  // row before. The value maybe counts as setting nothing.
  struct Step {
    const char* root;
    bool expected;
  } steps[] = {
      {"<FileServer enableMapping=\"Yes\" />", true},
      {"<FileServer />", true},
      {"<FileServer enableMapping=\"maybe\" />", true},
      {"<FileServer enableMapping=\"0\" />", false},
      {"<FileServer />", false},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(Configure(s.root)) << s.root;
    EXPECT_EQ(server.GetEnableMapping(), s.expected) << s.root;
  }
  server.SetEnableMapping(true);
  // Reset drops the configuration but leaves the mapping switch as it was.
  server.Reset();
  EXPECT_TRUE(server.GetEnableMapping());
  EXPECT_FALSE(server.IsInitialised());
}

TEST_F(ServerTest, MissingOrBrokenConfigurationLogsAndFails) {
  {
    LogTail log;
    EXPECT_FALSE(server.LoadConfig(CStr("data/None.cfg"), CStr(dir.path().c_str())));
    EXPECT_TRUE(log.Has("Error reading FileServer initalization file \"data/None.cfg\"\n"));
  }
  // In turn: a tag cut short, a wrong closing tag, control bytes, and an element left open inside
  // its parent. They are written without Cfg, so no declaration precedes them.
  struct Bad {
    const char* bytes;
  } bad[] = {{"<FileServer"}, {"<FileServer></Other"}, {"\x01\x02\x03<"}, {"<a><b></a>"}};
  for (const Bad& b : bad) {
    dir.Put("Data/FileServer.cfg", b.bytes);
    LogTail log;
    EXPECT_FALSE(server.LoadConfig(CStr("data/FileServer.cfg"), CStr(dir.path().c_str()))) << b.bytes;
    EXPECT_TRUE(log.Has("Error: can't parse FileServer initalization file \"data/FileServer.cfg\"\n")) << b.bytes;
  }
  // The server stays usable: folder 0 is the data folder.
  dir.Put("Plain.txt", "still here");
  EXPECT_EQ(Slurp("plain.txt"), "still here");
}

TEST(FileServerKernel, InitFileServerLoadsTheSampleConfiguration) {
  const std::string sample = tln_test::DataPath("../../sample");
  FileServer* server = g_Kernel->GetFileServer();
  ASSERT_NE(server, nullptr);
  server->Reset();  // whatever an earlier case of this program configured
  EXPECT_TRUE(g_Kernel->InitFileServer(CStr(sample.c_str())));
  bool engineFolder = false;
  // Looks for the folder anywhere in the list, so reordering the sample configuration does not
  // break the case.
  for (const auto& f : server->GetFolders()) engineFolder |= f.name == "data_engine";
  EXPECT_TRUE(engineFolder);
  EXPECT_TRUE(server->FileExists("data/config.cfg"));
  // The kernel's server is shared by the whole program, so it is emptied again for the cases that
  // follow.
  server->Reset();
}

TEST_F(ServerTest, NamesFindFilesWhateverTheirCaseOnDisk) {
  ASSERT_TRUE(Configure("<FileServer />"));
  dir.Put("Data/Models/A.XML", "upper");
  EXPECT_EQ(Slurp("data/models/a.xml"), "upper");
  EXPECT_EQ(Slurp("Data\\Models\\A.xml"), "upper");
  EXPECT_TRUE(server.FileExists("data/models/a.xml"));
  EXPECT_FALSE(server.FileExists("data/models/b.xml"));
  CStrSet found;
  EXPECT_TRUE(server.FindFiles(CStr("data/models/*.xml"), found, false));
  // The folder part comes back as it was asked for and the file name as it is spelt on disk:
  // data/models/ from the pattern, A.XML from the folder.
  EXPECT_EQ(found, (CStrSet{CStr("data/models/A.XML")}));

  // Writes go into the existing mixed-case folders, and a later file is seen at once.
  FileStream w(&server);
  ASSERT_TRUE(w.Open(CStr("data/models/New.xml"), 2));
  EXPECT_EQ(w.Write("n", 1), 1u);
  w.Close();
  // The new file's own name is written in lower case, while the folders that exist keep theirs.
  EXPECT_EQ(ReadFile(dir / "Data/Models/new.xml"), "n");
  // A lower-case data folder here would mean that the write had built its own path beside Data.
  EXPECT_FALSE(Exists(dir / "data"));
  EXPECT_EQ(Slurp("data/models/new.xml"), "n");
  CStr disk;
  EXPECT_TRUE(server.GetDiskPath(CStr("data/models/a.xml"), disk));
  EXPECT_EQ(disk.c_str(), dir / "Data/Models/A.XML");
  // The result tells whether the file exists, but the path is filled in either way. For a missing
  // file it is the place in the existing folders, Data/Models, where the file would lie.
  EXPECT_FALSE(server.GetDiskPath(CStr("data/models/fresh.xml"), disk));
  EXPECT_EQ(disk.c_str(), dir / "Data/Models/fresh.xml");

  // A mode-3 open of an existing file in another case keeps that file.
  ASSERT_TRUE(w.Open(CStr("data/models/a.xml"), 3));
  // Five bytes is the length of "upper", so the open neither emptied A.XML nor made a new a.xml
  // beside it.
  EXPECT_EQ(w.GetSize(), 5u);
  w.Close();
}

TEST_F(ServerTest, AnExactNameWinsOverOtherCases) {
  ASSERT_TRUE(Configure("<FileServer />"));
  dir.Put("Data/Models/b.xml", "exact");
  dir.Put("Data/Models/B.XML", "other");
  dir.Put("Data/Tree/Sub/x.txt", "mixed");
  dir.Put("Data/tree/sub/x.txt", "lower");
  // B.XML sorts before b.xml, and Tree before tree, so taking the first match would give the other
  // file in both checks.
  EXPECT_EQ(Slurp("data/models/b.xml"), "exact");
  EXPECT_EQ(Slurp("data/tree/sub/x.txt"), "lower");
  // Without an exact name the byte-wise first one is taken.
  dir.Put("Data/Models/c.XML", "c1");
  dir.Put("Data/Models/C.xml", "c2");
  // Neither name is exact, and C (0x43) sorts before c (0x63), so C.xml is taken.
  EXPECT_EQ(Slurp("data/models/c.xml"), "c2");
}

TEST_F(ServerTest, ModeZeroIsRefusedWithItsMessage) {
  ASSERT_TRUE(Configure("<FileServer />"));
  LogTail log;
  FileStream s(&server);
  EXPECT_FALSE(s.Open(CStr("Some\\Name.txt"), 0));
  EXPECT_FALSE(s.IsOpen());
  // The message carries the normalised name, not the one the caller passed.
  EXPECT_TRUE(log.Has("Error open file \"some/name.txt\" : Unknown flag combination\n"));
}

TEST_F(ServerTest, WritesMakeMissingFoldersButNotThroughAFile) {
  ASSERT_TRUE(Configure("<FileServer />"));
  FileStream s(&server);
  ASSERT_TRUE(s.Open(CStr("deep/er/x.txt"), 2));
  s.WriteString("abc");
  s.Close();
  EXPECT_EQ(ReadFile(dir / "deep/er/x.txt"), "abc");

  dir.Put("Plain", "file");
  LogTail log;
  // Plain is a file, so no folder can be made at or below it. These opens fail without a message,
  // unlike the refused creation further down.
  EXPECT_FALSE(s.Open(CStr("plain/x.txt"), 2));
  EXPECT_FALSE(s.Open(CStr("plain/more/x.txt"), 3));
  EXPECT_EQ(log.Count(), 0);
  EXPECT_EQ(ReadFile(dir / "Plain"), "file");

  // A target that cannot be created says why.
  ::mkdir((dir / "Folder").c_str(), 0777);
  EXPECT_FALSE(s.Open(CStr("folder"), 2));
  // The name folder finds Folder whatever its case, and opening a folder for writing gives EISDIR,
  // whose system text is the second line.
  EXPECT_TRUE(log.Has("Can not createFile, error:\n"));
  EXPECT_TRUE(log.Has("Is a directory\n"));
}

TEST_F(ServerTest, CreatedFilesAndFoldersGetTheDefaultModes) {
  ASSERT_TRUE(Configure("<FileServer />"));
  // The umask belongs to the process, so it is fixed for the check and then put back. With 022, a
  // request for 0666 gives 0644 and one for 0777 gives 0755.
  const mode_t old = ::umask(022);
  FileStream s(&server);
  // The checks up to the restoring umask call use EXPECT, because a failed ASSERT would return and
  // leave the changed mask to later cases.
  EXPECT_TRUE(s.Open(CStr("made/x.txt"), 2));
  s.Close();
  // CreateFolder keeps the capital it is given, as the stat of Other below relies on, whereas a
  // file created through a stream gets a lower-case name.
  EXPECT_TRUE(server.CreateFolder(CStr((dir / "Other").c_str())));
  ::umask(old);
  struct stat st;
  ASSERT_EQ(::stat((dir / "made/x.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((dir / "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((dir / "Other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(ServerTest, DiskOnlyOpensSkipPackagesAndMakeNoFolders) {
  FakePackage::Library()["p.gdp"] = {{"only/in/pack.txt", "packed"}};
  ASSERT_TRUE(Configure("<FileServer><Package file=\"p.gdp\" /></FileServer>"));
  FileStream s(&server);
  // Modes 9 and 10 are the reading mode 1 and the writing mode 2 with 8 added. With it a name that
  // exists just in the package is not found, and a missing folder makes the open fail instead of
  // being created.
  EXPECT_FALSE(s.Open(CStr("only/in/pack.txt"), 9));
  ASSERT_TRUE(s.Open(CStr("only/in/pack.txt"), 1));
  EXPECT_TRUE(s.IsPackageEntry());
  s.Close();
  EXPECT_FALSE(s.Open(CStr("newdir/x.txt"), 10));
  EXPECT_FALSE(Exists(dir / "newdir"));
  EXPECT_TRUE(s.Open(CStr("top.txt"), 10));
  s.Close();
  EXPECT_TRUE(Exists(dir / "top.txt"));
}

// The path finder's creatures file is named "Data//Creatures.xml": the doubled separator and the
// capital reach data/Creatures.xml on disk and in a package alike.
TEST_F(ServerTest, ADoubledSeparatorReachesTheFileInFoldersAndPackages) {
  FakePackage::Library()["p.gdp"] = {{"data/Creatures.xml", "packed"}};
  ASSERT_TRUE(Configure("<FileServer><Package file=\"p.gdp\" /></FileServer>"));
  // Data already exists on disk for the configuration but holds no Creatures.xml, so the entry
  // comes from the package. FakePackage drops empty path parts when it splits a name, so a doubled
  // separator does not matter there.
  EXPECT_EQ(Slurp("Data//Creatures.xml"), "packed");
  // (The scratch's configuration folder is spelt "Data".)
  dir.Put("Data/Creatures.xml", "on disk");
  // Puts the disk first explicitly, since both places now have the file and the result would
  // otherwise hang on the query in force.
  GdpFirst order(false);
  EXPECT_EQ(Slurp("Data//Creatures.xml"), "on disk");
}

TEST_F(ServerTest, PackageOrAgainstDiskFollowsUseGdpBeforeNativeFiles) {
  FakePackage::Library()["p.gdp"] = {{"both.txt", "pack"}, {"packonly.txt", "po"}};
  ASSERT_TRUE(Configure("<FileServer><Package file=\"p.gdp\" /></FileServer>"));
  dir.Put("Both.txt", "disk");
  {
    GdpFirst order(false);
    EXPECT_EQ(Slurp("both.txt"), "disk");
    EXPECT_EQ(Slurp("packonly.txt"), "po");
  }
  {
    GdpFirst order(true);
    EXPECT_EQ(Slurp("both.txt"), "pack");
    auto* p = static_cast<FakePackage*>(server.GetPackages()[0].get());
    // The opens above may have asked the package too, so counting starts again here.
    p->existsCalls = 0;
    // FileExists asks the disk first even when opens prefer packages. The order cannot change a
    // yes or no answer, but it decides whether the package is asked at all.
    EXPECT_TRUE(server.FileExists("both.txt"));
    EXPECT_EQ(p->existsCalls, 0);  // the disk answered first
    EXPECT_TRUE(server.FileExists("packonly.txt"));
    EXPECT_EQ(p->existsCalls, 1);
  }
}

TEST_F(ServerTest, FindFilesMergesDiskAndPackageNames) {
  FakePackage::Library()["p.gdp"] = {{"models/b.xml", ""}, {"models/e.xml", ""}, {"models/sub/f.xml", ""}};
  ASSERT_TRUE(Configure("<FileServer><Package file=\"p.gdp\" /></FileServer>"));
  dir.Put("Models/a.xml", "");
  dir.Put("Models/B.xml", "");
  dir.Put("Models/c.txt", "");
  dir.Put("Models/a.xml.bak", "");
  dir.Put("Models/Sub/d.xml", "");
  dir.Put("Top.xml", "");

  CStrSet found;
  EXPECT_TRUE(server.FindFiles(CStr("models/*.xml"), found, false));
  // Disk B.xml and package b.xml differ in case, so the set keeps both; capitals sort first.
  EXPECT_EQ(found, (CStrSet{CStr("models/B.xml"), CStr("models/a.xml"), CStr("models/b.xml"), CStr("models/e.xml")}));

  found.clear();
  EXPECT_TRUE(server.FindFiles(CStr("Models\\*.XML"), found, true));
  EXPECT_TRUE(found.count(CStr("models/Sub/d.xml")));
  // Below the searched folder, names keep the spelling of their source: Sub from the disk, sub
  // from the package.
  EXPECT_TRUE(found.count(CStr("models/sub/f.xml")));
  EXPECT_FALSE(found.count(CStr("models/a.xml.bak")));

  found.clear();
  EXPECT_TRUE(server.FindFiles(CStr("*.xml"), found, false));
  // A pattern without a folder part gives names with a leading slash.
  EXPECT_EQ(found, (CStrSet{CStr("/Top.xml")}));

  CStrSet folders;
  EXPECT_TRUE(server.FindFolders(CStr("models"), folders, false));
  EXPECT_EQ(folders, (CStrSet{CStr("models/Sub"), CStr("models/sub")}));
}

TEST_F(ServerTest, FindFoldersEndsOnALoopOfLinks) {
  ASSERT_TRUE(Configure("<FileServer />"));
  dir.Put("Loop/a/x.txt", "");
  // The link lies in Loop/a and points to its parent, so a walk that followed it freely would go
  // through a/up/a/up without end.
  ASSERT_EQ(::symlink("..", (dir / "Loop/a/up").c_str()), 0);
  CStrSet folders;
  EXPECT_TRUE(server.FindFolders(CStr("loop"), folders, true));
  EXPECT_TRUE(folders.count(CStr("loop/a")));
  // The bound is loose on purpose of the check: it shows that the walk ends without fixing how far
  // the link is followed.
  EXPECT_LT(folders.size(), 10u);
}

TEST_F(ServerTest, ADetachedPackageServesItsStreamUntilClosed) {
  FakePackage::Library()["p.gdp"] = {{"e.txt", "entry"}};
  ASSERT_TRUE(Configure("<FileServer><Package file=\"p.gdp\" /></FileServer>"));
  FileStream s(&server);
  ASSERT_TRUE(s.Open(CStr("e.txt"), 1));
  const int destroyed = FakePackage::Destroyed();
  // Reset empties the server's list, but the open stream still holds the package, so the destroyed
  // count stays the same until Close lets it go.
  server.Reset();
  EXPECT_TRUE(server.GetPackages().empty());
  EXPECT_EQ(FakePackage::Destroyed(), destroyed);
  char buf[8] = {};
  // The entry's five bytes leave zeros in the cleared eight-byte buffer, which end the text for
  // the string comparison.
  EXPECT_EQ(s.Read(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "entry");
  s.Close();
  EXPECT_EQ(FakePackage::Destroyed(), destroyed + 1);
}

TEST_F(ServerTest, EraseAndDeleteGiveTheSystemError) {
  ASSERT_TRUE(Configure("<FileServer />"));
  // EraseFile and DeleteFolder return 0 or the errno value, so the failures can be told apart.
  EXPECT_EQ(server.EraseFile(CStr("nope.txt")), ENOENT);
  dir.Put("Gone.TXT", "x");
  EXPECT_EQ(server.EraseFile(CStr("gone.txt")), 0);
  EXPECT_FALSE(Exists(dir / "Gone.TXT"));
  dir.Put("Full/x", "x");
  EXPECT_EQ(server.DeleteFolder(CStr("full")), ENOTEMPTY);
  // Full/x is a file, so deleting it as a folder is refused.
  EXPECT_EQ(server.DeleteFolder(CStr("full/x")), ENOTDIR);
  EXPECT_TRUE(server.CreateFolder(CStr((dir / "Empty").c_str())));
  EXPECT_FALSE(server.CreateFolder(CStr((dir / "empty").c_str())));  // it is there, in any case
  EXPECT_EQ(server.DeleteFolder(CStr("empty")), 0);
  EXPECT_FALSE(Exists(dir / "Empty"));
}

TEST_F(ServerTest, FilesOfFourGibibytesAreRefused) {
  ASSERT_TRUE(Configure("<FileServer />"));
  // 0xFFFFFFFF is the largest size a 32-bit unsigned can hold; one byte more would wrap to 0, so
  // that file is refused instead of looking empty.
  struct Case {
    off_t size;
    bool opens;
  } cases[] = {{off_t(0xFFFFFFFFu), true}, {off_t(0x100000000ll), false}};
  for (const Case& c : cases) {
    const std::string path = dir / "Big.bin";
    tln_test::WriteFile(path, "");
    // Extending the empty file with truncate sets its size without writing 4 GiB of data.
    ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    LogTail log;
    FileStream s(&server);
    EXPECT_EQ(s.Open(CStr("big.bin"), 1), c.opens);
    if (c.opens) {
      EXPECT_EQ(s.GetSize(), 0xFFFFFFFFu);
      EXPECT_EQ(s.Seek(0xFFFFFFFFu), 0xFFFFFFFFu);
      // Standing at the last position does not by itself count as end of file.
      EXPECT_FALSE(s.IsEof());
    } else {
      EXPECT_TRUE(log.Has("files of 4 GiB or more are not supported"));
    }
  }
}

TEST_F(ServerTest, BadNamesFailCleanly) {
  // The folder's empty name equals the empty alias in names such as %% and %%x, so these have an
  // entry to meet.
  ASSERT_TRUE(Configure("<FileServer><Folder name=\"\" path=\"x\" /></FileServer>"));
  std::string bytes;
  // Starts at 1, since a zero byte would end the name at c_str().
  for (int c = 1; c < 256; ++c) bytes += static_cast<char>(c);
  // 5000 short components make 10000 bytes, so the path as a whole is too long for the system,
  // unlike the single overlong component before it in the list.
  std::string components;
  for (int i = 0; i < 5000; ++i) components += "a/";
  const std::vector<std::string> names = {
      std::string(100000, 'a'), components, bytes, "%", "%%", "%%x", ":", "::", "%a%", "\\\\\\", "../../../../..",
      "a\\..\\..\\b", "//", "*", "?*?", std::string(5000, '%')};
  for (const std::string& n : names) {
    const CStr name(n.c_str());
    FileStream s(&server);
    server.FileExists(n.c_str());
    // The result is not checked, as the point is that the call returns; Close then has to cope
    // with a stream that may not have opened.
    s.Open(name, 1);
    s.Close();
    // Not recursive: "../../.." would be a walk of the whole disk.
    CStrSet out;
    // A search that finds nothing still reports success, even for a name that cannot exist.
    EXPECT_TRUE(server.FindFiles(name, out, false));
    EXPECT_TRUE(server.FindFolders(name, out, false));
    CStr text;
    server.GetAliasedName(text, name);
    server.GetDiskPath(name, text);
  }
  const CStr longName(std::string(100000, 'a').c_str());
  FileStream s(&server);
  EXPECT_FALSE(s.Open(longName, 2));
  EXPECT_FALSE(server.FileExists(longName.c_str()));
  // The system's own error for an overlong component reaches the caller unchanged.
  EXPECT_EQ(server.EraseFile(longName), ENAMETOOLONG);
  EXPECT_FALSE(server.CreateFolder(longName));
}

}  // namespace
