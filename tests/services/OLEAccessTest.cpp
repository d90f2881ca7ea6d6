/*
 * Exercises the access objects that connect to COM servers, mostly the global VOSK access, against
 * a fake server that can be registered either as an in-process library or as a local program. The
 * fixture's ComTestEnvironment supplies the server's log and process id, FileDialogAnswers scripts
 * the file dialog, and ModalAnswers scripts and counts modal dialogs. Handles stored in
 * serverHandle1 and serverHandle2 are expected to be closed on a live server when the access
 * object is destroyed. ReleaseOLEAccessObjects is expected to release every held interface while
 * COM is still initialised, and only afterwards balance the initialisation it made.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QWidget>
#include <filesystem>
#include <thread>

#include "platform/com/ClassRegistry.h"
#include "platform/com/Com.h"
#include "platform/process/Process.h"
#include "platform/registry/KeyStore.h"
#include "services/OLEAccessModules.h"
#include "services/TGravlinOLEAccess.h"
#include "services/TKanbelOLEAccess.h"
#include "services/TQWError.h"
#include "services/TSorbelOLEAccess.h"
#include "services/TVOSKOLEAccess.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ComTestEnvironment.h"
#include "tests/support/GuiTestSupport.h"

using namespace quelbar;
using quelbar::test::ChildText;
using quelbar::test::ClickButton;
using quelbar::test::ModalAnswers;
using quelbar::test::RunAndWait;
namespace com = quelbar::platform::com;

namespace {

class OLEAccessTest : public ::testing::Test {
 protected:
  test::ComTestEnvironment env;
  test::FileDialogAnswers files;

  void SetUp() override { test::EnsureGuiApplication(); }

  void RegisterProgram() { ASSERT_TRUE(RunAndWait({FAKEVOSK_PROGRAM, "/regserver"})); }
  void RegisterLibrary() { ASSERT_TRUE(RunAndWait({REGSVR_TOOL, "/s", FAKEVOSK_LIBRARY})); }
  // Creates the global VOSKOLEAccess on first use; tests reset that global to trigger the
  // destructor's behaviour.
  TVOSKOLEAccess& Vosk() {
    if (!VOSKOLEAccess) VOSKOLEAccess = std::make_unique<TVOSKOLEAccess>();
    return *VOSKOLEAccess;
  }
  // Objects of the in-process fake server alive in this process.
  int LibraryObjects() {
    // RTLD_NOLOAD only finds a library that is already loaded, so the check never loads it and a
    // library not in use counts as 0 objects; -1 means the export is missing, and dlclose drops
    // the reference dlopen just took.
    void* library = ::dlopen(FAKEVOSK_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!library) return 0;
    auto count = reinterpret_cast<int (*)()>(::dlsym(library, "FakeVoskLiveObjects"));
    int n = count ? count() : -1;
    ::dlclose(library);
    return n;
  }
};

// An interface held by an access object that notes how often COM was initialised
// when it was let go.
template <class Interface>
class ReleaseRecorder : public Interface {
 public:
  // Starts with one reference so that Attach can take ownership without an AddRef; the final
  // Release records CoInitializeCount at that moment and deletes the object, and QueryInterface
  // refuses every interface.
  explicit ReleaseRecorder(int& countAtRelease) : countAtRelease(countAtRelease) {}
  com::HRESULT QueryInterface(const com::IID&, void**) override { return com::E_NOINTERFACE; }
  std::uint32_t AddRef() override { return ++references; }
  std::uint32_t Release() override {
    if (--references) return references;
    countAtRelease = com::CoInitializeCount();
    delete this;
    return 0;
  }

 private:
  int& countAtRelease;
  std::uint32_t references = 1;
};

}  // namespace

TEST_F(OLEAccessTest, RegisteredLibraryConnectsWithoutDialog) {
  RegisterLibrary();
  ModalAnswers none({});
  EXPECT_TRUE(Vosk().EnsureConnected());
  EXPECT_EQ(none.dialogsSeen(), 0);
  // Connecting creates exactly one server object, and the second EnsureConnected must reuse it
  // rather than make another.
  EXPECT_EQ(LibraryObjects(), 1);
  EXPECT_TRUE(Vosk().EnsureConnected());  // alive: the same object
  EXPECT_EQ(LibraryObjects(), 1);
  // No handles: the server is not called on destruction.
  VOSKOLEAccess.reset();
  EXPECT_TRUE(env.ServerLog().empty());
  // Destroying the access released the server object it held.
  EXPECT_EQ(LibraryObjects(), 0);
}

TEST_F(OLEAccessTest, RegisteredProgramIsStartedAndGetsItsHandlesBack) {
  RegisterProgram();
  ModalAnswers none({});
  // With only the program registered, connecting starts a server process without any dialog.
  TCOMITVoskOLEServer server = Vosk().ConnectedServer();
  ASSERT_TRUE(server);
  EXPECT_EQ(none.dialogsSeen(), 0);
  EXPECT_GT(env.ServerPid(), 0);
  WideString text;
  EXPECT_EQ(server->Status(&text), com::S_OK);
  EXPECT_EQ(text, u"fake VOSK server");
  // Non-zero handles make the destructor close them on the server in the order 5 then 7;
  // server.Reset first drops the test's own reference to the server.
  Vosk().serverHandle1 = 5;
  Vosk().serverHandle2 = 7;
  server.Reset();
  VOSKOLEAccess.reset();
  EXPECT_EQ(env.ServerLog(), (std::vector<std::string>{"close 5", "close 7"}));
}

// A server entry that names its file relatively (written by some other program) would
// load or start whatever file of that name lies in the current folder: it is refused.
// regsvr, given a relative path, registers the absolute one that was meant.
TEST_F(OLEAccessTest, ARelativeServerPathIsNeitherLoadedNorRegistered) {
  const std::string folder = std::filesystem::path(FAKEVOSK_LIBRARY).parent_path();
  const std::string library = std::filesystem::path(FAKEVOSK_LIBRARY).filename();
  const std::string program = std::filesystem::path(FAKEVOSK_PROGRAM).filename();
  // Entries are planted under the current user's class key for the server's CLSID and removed
  // again after each case.
  const std::string classKey = "Software\\Classes\\CLSID\\" + com::GuidToString(CLSID_TVoskOLEServer);
  const struct {
    const char* kind;
    std::string entry;
    std::uint32_t context;
  } planted[] = {{"InprocServer32", "./" + library, com::CLSCTX_INPROC_SERVER},
                 {"InprocServer32", library, com::CLSCTX_INPROC_SERVER},
                 {"LocalServer32", "./" + program, com::CLSCTX_LOCAL_SERVER}};
  for (const auto& p : planted) {
    SCOPED_TRACE(p.entry);
    ASSERT_TRUE(platform::SetKeyValue(platform::KeyRoot::CurrentUser, classKey + "\\" + p.kind, "", p.entry));
    // The child changes into the folder that holds the real files, so a relative entry would
    // resolve there if it were honoured; it returns 2 if chdir fails, 1 if an object was created
    // and 0 if creation failed.
    const int created = test::RunInChild([&] {
      if (::chdir(folder.c_str()) != 0) return 2;
      com::CoInitialize(nullptr);
      RegisterVoskServerMarshaller();
      void* object = nullptr;
      const com::HRESULT hr = com::CoCreateInstance(CLSID_TVoskOLEServer, nullptr, p.context, ITVoskOLEServer::iid, &object);
      return com::SUCCEEDED(hr) ? 1 : 0;
    });
    EXPECT_EQ(created, 0);
    EXPECT_EQ(env.ServerPid(), 0);  // no server program was started
    platform::DeleteKey(platform::KeyRoot::CurrentUser, classKey + "\\" + p.kind);
  }

  platform::ProcessResult result;
  // regsvr runs in that folder with a bare file name, yet the registered path must equal the
  // absolute FAKEVOSK_LIBRARY.
  ASSERT_TRUE(platform::StartProcess({REGSVR_TOOL, "/s", library}, folder, true, -1, result));
  EXPECT_EQ(result.exitCode, 0);
  std::string registered;
  ASSERT_TRUE(com::FindInprocServer(CLSID_TVoskOLEServer, registered));
  EXPECT_EQ(registered, FAKEVOSK_LIBRARY);
}

TEST_F(OLEAccessTest, MissingServerAsksForItAndCancelGivesUp) {
  std::string shown;
  // The one expected dialog must show the missing file's name in Edit1 before it is cancelled.
  ModalAnswers answers({[&](QWidget* dialog) {
    shown = ChildText(dialog, "Edit1");
    ClickButton(dialog, "CancelButton");
  }});
  EXPECT_FALSE(Vosk().ConnectServer());
  EXPECT_EQ(answers.dialogsSeen(), 1);
  EXPECT_EQ(shown, "VOSK.EXE");
  EXPECT_FALSE(Vosk().server);
  // Cancelling never opened the file dialog.
  EXPECT_TRUE(files.asked.empty());
}

TEST_F(OLEAccessTest, SearchRegistersTheChosenServerAndConnects) {
  // The first search is cancelled in the file dialog: still nothing to connect to,
  // so the dialog comes back; the second registers the program.
  files.choices = {"", FAKEVOSK_PROGRAM};
  auto search = [](QWidget* dialog) { ClickButton(dialog, "SearchButton"); };
  ModalAnswers answers({search, search});
  EXPECT_TRUE(Vosk().EnsureConnected());
  EXPECT_EQ(answers.dialogsSeen(), 2);
  // No dialog appeared beyond the two scripted ones.
  EXPECT_EQ(answers.unexpected(), 0);
  EXPECT_GT(env.ServerPid(), 0);
  std::string registered;
  EXPECT_TRUE(com::FindLocalServer(CLSID_TVoskOLEServer, registered));
}

TEST_F(OLEAccessTest, ServerThatDiedIsDetectedAndReplaced) {
  RegisterProgram();
  ModalAnswers none({});
  ASSERT_TRUE(Vosk().EnsureConnected());
  pid_t first = env.ServerPid();
  // The handles belong to the process that is then killed; reconnecting must reset them to 0
  // rather than carry them over to the new server.
  Vosk().serverHandle1 = 3;
  Vosk().serverHandle2 = 4;
  env.KillServer();
  EXPECT_TRUE(Vosk().EnsureConnected());
  EXPECT_EQ(Vosk().serverHandle1, 0);
  EXPECT_EQ(Vosk().serverHandle2, 0);
  EXPECT_NE(env.ServerPid(), first);
  EXPECT_EQ(none.dialogsSeen(), 0);
}

TEST_F(OLEAccessTest, ClosingHandlesOfAGoneServerNeverReconnects) {
  RegisterProgram();
  ModalAnswers none({});
  ASSERT_TRUE(Vosk().EnsureConnected());
  Vosk().serverHandle1 = 3;
  env.KillServer();
  com::UnregisterLocalServer(CLSID_TVoskOLEServer);  // a reconnect would now need the dialog
  // Destroying the access with a dead server and a handle set must neither reconnect nor close
  // anything: no dialog, nothing logged.
  VOSKOLEAccess.reset();
  EXPECT_EQ(none.dialogsSeen(), 0);
  EXPECT_TRUE(env.ServerLog().empty());
}

TEST_F(OLEAccessTest, UnloadReleasesEveryInterfaceBeforeUninitialisingOnce) {
  RegisterLibrary();
  // Connecting adds exactly one COM initialisation, which unloading must undo.
  int before = com::CoInitializeCount();
  ASSERT_TRUE(Vosk().EnsureConnected());
  ASSERT_EQ(com::CoInitializeCount(), before + 1);
  int sorbelAt = -1, kanbelAt = -1, gravlinAt = -1;
  SorbelOLEAccess = std::make_unique<TSorbelOLEAccess>();
  // Attach hands each recorder's single reference to the access object, so the recorder sees its
  // release.
  SorbelOLEAccess->server.Attach(new ReleaseRecorder<ISorbelOLESchnittstelle>(sorbelAt));
  KanbelOLEAccess = std::make_unique<TKanbelOLEAccess>();
  KanbelOLEAccess->server.Attach(new ReleaseRecorder<IXVNServer>(kanbelAt));
  GravlinOLEAccess = std::make_unique<TGravlinOLEAccess>();
  GravlinOLEAccess->server.Attach(new ReleaseRecorder<IPlotServer>(gravlinAt));

  ReleaseOLEAccessObjects();
  // Each interface was released while COM still had the extra initialisation, that is, before the
  // uninitialise.
  EXPECT_EQ(sorbelAt, before + 1);
  EXPECT_EQ(kanbelAt, before + 1);
  EXPECT_EQ(gravlinAt, before + 1);
  EXPECT_EQ(LibraryObjects(), 0);
  EXPECT_FALSE(SorbelOLEAccess || KanbelOLEAccess || GravlinOLEAccess || VOSKOLEAccess);
  EXPECT_EQ(com::CoInitializeCount(), before);
  // A second call finds nothing left and leaves the count unchanged.
  ReleaseOLEAccessObjects();
  EXPECT_EQ(com::CoInitializeCount(), before);
}

TEST_F(OLEAccessTest, UnloadLeavesCOMAloneWhenTheLibraryDidNotInitialiseIt) {
  com::CoInitialize(nullptr);  // the host program's own
  int before = com::CoInitializeCount();
  // No access object initialised COM here, so unloading must leave the host's initialisation as it
  // is.
  ReleaseOLEAccessObjects();
  EXPECT_EQ(com::CoInitializeCount(), before);
  com::CoUninitialize();
}

TEST_F(OLEAccessTest, WithoutGuiTheSearchAnswersCancelAndTheEmptyHolderThrows) {
  bool connected = true;
  bool threw = false;
  // With no GUI on the worker thread the server search counts as cancelled, the holder stays
  // unbound, and calling through it throws TQWError.
  std::thread worker([&] {
    TVOSKOLEAccess access;
    TCOMITVoskOLEServer server = access.ConnectedServer();
    connected = server.IsBound();
    WideString text;
    try {
      server->Status(&text);
    } catch (const TQWError&) {
      threw = true;
    }
  });
  worker.join();
  EXPECT_FALSE(connected);
  EXPECT_TRUE(threw);
}
