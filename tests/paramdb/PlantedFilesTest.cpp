// Another member of the public folder puts a FIFO or a link in place of the location's
// database or index: no search, find or store waits on the FIFO, and no store, delete or
// index update writes through the link into the file it leads to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <string>

#include "paramdb/ParameterDBAccess.h"
#include "paramdb/TParameterDBIO.h"
#include "paramdb/TParameterIndexFile.h"
#include "services/TQWError.h"
#include "tests/paramdb/ParameterFolders.h"
#include "tests/paramdb/PlantedFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

using namespace quelbar;
using namespace quelbar::test;

namespace {

constexpr int kDeadlineMs = 20000;

// The message of the library error f throws, "" when it throws none.
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const TQWError& e) {
    return e.what();
  }
  return "";
}

// Sets 1 to 40 in the public location: five of them hold component 101.
STLVector SearchFor101() { return TParameterDBIO().SearchLocation(0, {STLVector{101}}, 7, 1, 1); }
std::size_t FindOf101() { return TParameterDBIO().FindDatasets({101}, 7).size(); }

struct FifoCall {
  const char* file;  // the name a FIFO takes
  const char* call;
  std::function<bool(const std::string& folder)> answersAsItShould;
};

void PrintTo(const FifoCall& c, std::ostream* os) { *os << c.file << " " << c.call; }

// A FIFO index counts as absent: the sets are scanned. A FIFO database holds no set and
// takes none; a search by the index alone answers what the index holds.
const FifoCall kFifoCalls[] = {
    {"Parameter.inx", "find", [](const std::string&) { return FindOf101() == 5; }},
    {"Parameter.inx", "search", [](const std::string&) { return SearchFor101().size() == 5; }},
    {"Parameter.inx", "store",
     [](const std::string&) { return TParameterDBIO().AddDataset(0, FilledSet(41), 2) == 41 && FindOf101() == 6; }},
    {"Parameter.zyr", "find", [](const std::string&) { return FindOf101() == 0; }},
    {"Parameter.zyr", "search", [](const std::string&) { return SearchFor101().size() == 5; }},
    {"Parameter.zyr", "count", [](const std::string&) { return ParameterDBAccess(0, true).GetDatasetCount() == 0; }},
    {"Parameter.zyr", "store",
     [](const std::string& folder) {
       return MessageOf([] { TParameterDBIO().AddDataset(0, FilledSet(41), 2); }) ==
              "The parameter database '" + folder + "Parameter.zyr' could not be opened for writing (it is not a " +
                  "regular file). Error storing dataset at location '0'!";
     }},
};

class FifoInLocationTest : public ParameterFolders, public ::testing::WithParamInterface<FifoCall> {};

// Each call runs in a child under a deadline: one that waits on the FIFO fails instead of
// hanging the suite.
TEST_P(FifoInLocationTest, AnswersAtOnce) {
  FillLocation(0);
  ASSERT_TRUE(Plant(Planted::kFifo, publicFolder + GetParam().file, ""));
  const std::string folder = publicFolder;
  EXPECT_EQ(RunInChildWithin(kDeadlineMs, [&] { return GetParam().answersAsItShould(folder) ? 0 : 1; }), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(publicFolder + GetParam().file));
}

// A test name of letters, digits and underscores.
std::string TestName(std::string name) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Calls, FifoInLocationTest, ::testing::ValuesIn(kFifoCalls), [](const auto& info) {
  return TestName(std::string(info.param.file) + "_" + info.param.call);
});

struct LinkWrite {
  const char* file;  // the public file that leads into the private location
  const char* call;
  // Runs the call against the public location; true when it was refused as it should be.
  std::function<bool(const std::string& file, const char* reason)> refused;
};

void PrintTo(const LinkWrite& w, std::ostream* os) { *os << w.file << " " << w.call; }

const LinkWrite kLinkWrites[] = {
    {"Parameter.zyr", "store",
     [](const std::string& file, const char* reason) {
       return MessageOf([] { TParameterDBIO().AddDataset(0, FilledSet(41), 2); }) ==
              "The parameter database '" + file + "' could not be opened for writing (" + reason +
                  "). Error storing dataset at location '0'!";
     }},
    {"Parameter.zyr", "delete", [](const std::string&, const char*) { return !ParameterDBAccess(0, false).DeleteDataset(1); }},
    {"Parameter.zyr", "pack", [](const std::string&, const char*) { return !ParameterDBAccess(0, false).PackDatabase(true); }},
    {"Parameter.inx", "index update",
     [](const std::string&, const char*) {
       TParameterDataset set1 = FilledSet(1);
       return !TParameterDBIO().UpdateIndex(0, 1, set1, 1);
     }},
    {"Parameter.inx", "rebuild", [](const std::string&, const char*) { return !RebuildParameterIndex(0); }},
};

class LinkInLocationTest : public ParameterFolders,
                           public ::testing::WithParamInterface<std::tuple<LinkWrite, Planted>> {};

// The victim's private database and index stay as they were, bytes and permissions,
// whatever the public location's names lead to; the call is refused for the link.
TEST_P(LinkInLocationTest, WritesNothingThroughIt) {
  const auto& [write, kind] = GetParam();
  FillLocation(0);
  {
    ParameterDBAccess db(1, false);
    for (int n = 1; n <= 3; ++n) {
      TParameterDataset ds = ParameterSet({101}, 7, "private " + std::to_string(n));
      ASSERT_EQ(db.AddDataset(ds), n);
    }
  }
  ASSERT_TRUE(RebuildParameterIndex(1));
  // A target whose permissions a replacement must not take.
  ASSERT_EQ(::chmod((privateFolder + write.file).c_str(), 06777), 0);
  const FolderImage before = ImageOf(privateFolder);
  ASSERT_TRUE(Plant(kind, publicFolder + write.file, privateFolder + write.file));

  const char* reason = kind == Planted::kSymlink ? "it is a symbolic link" : "it has more than one hard link";
  EXPECT_TRUE(write.refused(publicFolder + write.file, reason));
  EXPECT_EQ(ChangesBetween(before, ImageOf(privateFolder)), "");
  // The link is still there for whoever planted it to see.
  struct stat st {};
  ASSERT_EQ(::lstat((publicFolder + write.file).c_str(), &st), 0);
  EXPECT_EQ(S_ISLNK(st.st_mode), kind == Planted::kSymlink);
}

INSTANTIATE_TEST_SUITE_P(Calls, LinkInLocationTest,
                         ::testing::Combine(::testing::ValuesIn(kLinkWrites),
                                            ::testing::Values(Planted::kSymlink, Planted::kHardLink)),
                         [](const auto& info) {
                           const LinkWrite& write = std::get<0>(info.param);
                           return TestName(std::string(write.file) + "_" + write.call + "_" +
                                           NameOf(std::get<1>(info.param)));
                         });

// A link to a file of zeros elsewhere: a store would have written its first bytes.
TEST_F(ParameterFolders, AStoreLeavesAFileOfZerosALinkLeadsToAsItIs) {
  TempDir elsewhere;
  const std::string zeros = elsewhere.File("zeros");
  WriteWholeFile(zeros, std::string(4096, '\0'));
  ASSERT_TRUE(Plant(Planted::kSymlink, publicFolder + "Parameter.zyr", zeros));
  EXPECT_NE(MessageOf([] { TParameterDBIO().AddDataset(0, FilledSet(1), 2); }), "");
  EXPECT_EQ(FirstDifference(ReadWholeFile(zeros), std::string(4096, '\0')), -1);
}

}  // namespace
