/*
 * Tests the platform's COM layer: GUID text parsing, Message marshalling, length-prefixed frames
 * read from a socket, the class registry, CoCreateInstance's error results, CoInitialize counting,
 * and the private folder for local servers. Tests that touch the registry or runtime folders first
 * build a ComTestEnvironment, whose root holds the runtime folder and the missing server paths.
 * CoCreateInstance is checked once before CoInitialize and again after it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/com/ClassRegistry.h"
#include "platform/com/Com.h"
#include "platform/com/LocalServer.h"
#include "platform/com/LocalServerProtocol.h"
#include "platform/com/Marshal.h"
#include "platform/registry/KeyStore.h"
#include "tests/support/ComTestEnvironment.h"

using namespace quelbar::platform::com;
using quelbar::platform::KeyRoot;
using quelbar::platform::SetKeyValue;
using quelbar::test::ComTestEnvironment;

namespace fs = std::filesystem;

namespace {

constexpr CLSID kClass{0x4A1F7E93, 0x2B6C, 0x4D05, {0x9E, 0x8A, 0x3C, 0x7B, 0x51, 0xF0, 0x2D, 0x64}};

// Balances one CoInitialize per test.
struct ComInitialized {
  ComInitialized() { CoInitialize(nullptr); }
  // The destructor runs even when an ASSERT returns early, so a failed test still undoes its
  // CoInitialize.
  ~ComInitialized() { CoUninitialize(); }
};

}  // namespace

TEST(Guid, ReadsAndWritesTheBracedForm) {
  EXPECT_EQ(GuidToString(kClass), "{4A1F7E93-2B6C-4D05-9E8A-3C7B51F02D64}");
  GUID read{};
  // Lower-case hex is read as the same GUID.
  ASSERT_TRUE(GuidFromString("{4a1f7e93-2b6c-4d05-9e8a-3c7b51f02d64}", read));
  EXPECT_EQ(read, kClass);
  // These are rejected: empty, no braces, one digit short, a non-hex digit, and a wrong separator.
  for (const char* bad : {"", "4A1F7E93-2B6C-4D05-9E8A-3C7B51F02D64", "{4A1F7E93-2B6C-4D05-9E8A-3C7B51F02D6}",
                          "{4A1F7E93-2B6C-4D05-9E8A-3C7B51F02D6G}", "{4A1F7E93+2B6C-4D05-9E8A-3C7B51F02D64}"})
    EXPECT_FALSE(GuidFromString(bad, read)) << bad;
}

TEST(Marshal, MessagesRoundTripAndStopAtTheirEnd) {
  Message m;
  m.PutInt32(-5);
  m.PutText(u"h\u00e9llo");
  m.PutUInt32(0xFFFFFFFF);
  // Values come back in the order they were put.
  Message read(m.Bytes());
  std::int32_t i;
  WideString text;
  std::uint32_t u;
  ASSERT_TRUE(read.GetInt32(i) && read.GetText(text) && read.GetUInt32(u));
  EXPECT_EQ(i, -5);
  EXPECT_EQ(text, u"h\u00e9llo");
  EXPECT_EQ(u, 0xFFFFFFFFu);
  // All three values have been read, so one more read finds no bytes.
  EXPECT_FALSE(read.GetUInt32(u));

  Message lying;
  lying.PutUInt32(0x7FFFFFFF);  // a text length far beyond the bytes that follow
  Message claims(lying.Bytes() + "ab");
  // The claimed length must be checked against the two bytes that actually follow.
  EXPECT_FALSE(claims.GetText(text));
  // After the failed text read, even a four-byte word is expected not to come out.
  EXPECT_FALSE(claims.GetUInt32(u));
}

// Frame headers are written with Message's UInt32 encoding, so the protocol reads its length
// prefix the same way.
std::string LengthWord(std::uint32_t length) {
  Message m;
  m.PutUInt32(length);
  return m.Bytes();
}

// Frames as a peer sends them: a frame is accepted only when all its announced bytes
// come, and never when it announces more than the limit, however few bytes follow.
TEST(LocalServerProtocol, FramesAreReadWholeAndWithinTheLimit) {
  const std::string large(200000, 'x');  // read in several pieces
  const struct {
    const char* name;
    std::string sent;
    bool accepted;
    std::string payload;
  } cases[] = {
      {"small", LengthWord(3) + "abc" + "next", true, "abc"},
      {"empty", LengthWord(0), true, ""},
      {"large", LengthWord(200000) + large, true, large},
      {"short", LengthWord(5) + "ab", false, ""},
      {"long claim, few bytes", LengthWord(kMaxFrameSize) + "abcdefghij", false, ""},
      {"over the limit", LengthWord(kMaxFrameSize + 1) + "abc", false, ""},
      {"torn length", std::string("\x03\x00", 2), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    // Each case gets a fresh socket pair, so bytes left over from one case never reach the next.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The sender runs on its own thread because a 200000-byte write can fill the socket buffer and
    // block until the reader drains it. MSG_NOSIGNAL turns a broken pipe into an error instead of
    // SIGPIPE.
    std::thread peer([&] {
      std::size_t sent = 0;
      while (sent < c.sent.size()) {
        ssize_t n = ::send(ends[0], c.sent.data() + sent, c.sent.size() - sent, MSG_NOSIGNAL);
        // Stopping on error lets the thread finish so join returns.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(ends[0], SHUT_WR);
    });
    // The sentinel is checked only for accepted frames; a rejected frame may leave payload in any
    // state.
    std::string payload = "before";
    const bool accepted = ReceiveFrame(ends[1], payload);
    // Join before closing, because the peer still writes on ends[0].
    peer.join();
    EXPECT_EQ(accepted, c.accepted);
    if (c.accepted) {
      // EXPECT_TRUE avoids printing a 200000-character payload when the check fails.
      EXPECT_TRUE(payload == c.payload);
    }
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

TEST(ClassRegistry, UserEntriesComeFirstAndUnregisterRemovesOnlyTheirKind) {
  ComTestEnvironment env;
  std::string value;
  EXPECT_FALSE(FindInprocServer(kClass, value));
  // A machine-wide entry is written directly as the default value of the LocalServer32 key.
  ASSERT_TRUE(SetKeyValue(KeyRoot::LocalMachine, "Software\\Classes\\CLSID\\" + GuidToString(kClass) +
                                                     "\\LocalServer32", "", "/usr/lib/machine-server"));
  ASSERT_TRUE(FindLocalServer(kClass, value));
  EXPECT_EQ(value, "/usr/lib/machine-server");
  // The user's quoted path, which contains a space, takes precedence over the machine's entry.
  ASSERT_TRUE(RegisterLocalServer(kClass, "\"/home/me/my server\""));
  ASSERT_TRUE(RegisterInprocServer(kClass, "/home/me/server.so"));
  ASSERT_TRUE(FindLocalServer(kClass, value));
  EXPECT_EQ(value, "\"/home/me/my server\"");
  // A newline inside a path is refused.
  EXPECT_FALSE(RegisterInprocServer(kClass, "/bad\npath"));

  ASSERT_TRUE(UnregisterLocalServer(kClass));
  ASSERT_TRUE(FindLocalServer(kClass, value));
  EXPECT_EQ(value, "/usr/lib/machine-server");  // the machine's entry is not the user's to remove
  ASSERT_TRUE(FindInprocServer(kClass, value));
  EXPECT_EQ(value, "/home/me/server.so");
  ASSERT_TRUE(UnregisterInprocServer(kClass));
  // No machine entry exists for the in-process server, so nothing remains after unregistering.
  EXPECT_FALSE(FindInprocServer(kClass, value));
}

// A relative server path would name whatever file of that name lies in the folder the
// process happens to run in (or, for a bare program name, on PATH).
TEST(ClassRegistry, RegistersOnlyAbsoluteServerPaths) {
  ComTestEnvironment env;
  std::string value;
  for (const char* relative : {"./server.so", "server.so", "lib/server.so", "../server.so", ""}) {
    EXPECT_FALSE(RegisterInprocServer(kClass, relative)) << relative;
    EXPECT_FALSE(FindInprocServer(kClass, value)) << relative;
  }
  // Only the program part counts: a relative program is refused even when quoted or given an
  // absolute argument.
  for (const char* relative : {"./server", "server", "\"bin/my server\" -x", "server /abs/arg", ""}) {
    EXPECT_FALSE(RegisterLocalServer(kClass, relative)) << relative;
    EXPECT_FALSE(FindLocalServer(kClass, value)) << relative;
  }
  EXPECT_TRUE(RegisterInprocServer(kClass, "/opt/servers/server.so"));
  EXPECT_TRUE(RegisterLocalServer(kClass, "\"/opt/my servers/server\" -x"));
}

TEST(CoCreateInstance, RefusesWhatItCannotServe) {
  ComTestEnvironment env;
  // The pointer is preset to non-null so the test can show that failure clears it.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_SERVER, IUnknown::iid, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  ComInitialized com;
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_SERVER, IUnknown::iid, nullptr), E_POINTER);
  // A context value outside those the call accepts gives E_INVALIDARG.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, 0x100, IUnknown::iid, &object), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_SERVER, IUnknown::iid, &object), REGDB_E_CLASSNOTREG);

  ASSERT_TRUE(RegisterInprocServer(kClass, env.where().root() + "/missing.so"));
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid, &object), E_MOD_NOT_FOUND);
  // Registering only an in-process server leaves the local-server context unregistered.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::iid, &object), REGDB_E_CLASSNOTREG);

  // No marshaller crosses IUnknown alone, and a program that is not there does not start.
  ASSERT_TRUE(RegisterLocalServer(kClass, env.where().root() + "/missing-server"));
  // IUnknown has no marshaller, so the request fails with E_NOINTERFACE before any program is
  // started.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IUnknown::iid, &object), E_NOINTERFACE);
  const IID crossing{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // These stubs only get the request past the marshaller check; the missing program then yields
  // CO_E_SERVER_EXEC_FAILURE.
  RegisterInterfaceMarshaller({crossing, [](std::shared_ptr<Channel>) -> IUnknown* { return nullptr; },
                               [](IUnknown*, std::uint32_t, Message&, Message&) { return E_NOTIMPL; }});
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, crossing, &object), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(object, nullptr);
}

TEST(CoInitialize, IsCounted) {
  // Other code may already hold initializations, so S_OK is expected only when the count starts at
  // zero.
  int before = CoInitializeCount();
  EXPECT_EQ(CoInitialize(nullptr), before == 0 ? S_OK : S_FALSE);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeCount(), before);
}

TEST(LocalServerFolder, IsTheUsersOwnPrivateFolder) {
  ComTestEnvironment env;
  std::string runtime = env.where().root() + "/runtime";
  std::string folder = LocalServerFolder();
  EXPECT_EQ(folder, runtime + "/quelbar-com");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Opened to others meanwhile: not used; the fallback in /tmp is checked the same way.
  ::chmod(folder.c_str(), 0755);
  std::string fallback = LocalServerFolder();
  EXPECT_NE(fallback, folder);
  // The fallback may be empty when no usable folder is found.
  if (!fallback.empty()) {
    EXPECT_EQ(fallback.rfind("/tmp/quelbar-com-", 0), 0u);
  }

  // A link planted in its place is not followed.
  fs::remove(folder);
  // The target is made 0700 and owned like runtime, so it passes the mode check; only its being a
  // symlink should get it rejected.
  fs::create_directory(runtime + "/elsewhere", runtime);
  fs::permissions(runtime + "/elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(runtime + "/elsewhere", folder);
  EXPECT_NE(LocalServerFolder(), folder);
}
