// The bytes a peer sends over a local server's socket: served by the server's own
// request loop (with the VOSK interface's real invoker over an echoing object), and
// read as frames, replies and messages the way a client reads them. Every frame read
// is the bytes that came, written back identically; every message value read writes
// back to the bytes it came from; the server answers each request it serves, and its
// answers read as replies.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "fuzz/FuzzCheck.h"
#include "platform/com/ComObject.h"
#include "platform/com/LocalServerProtocol.h"
#include "services/SiblingServerInterfaces.h"

using namespace quelbar;
using namespace quelbar::platform::com;

namespace {

class EchoServer final : public ComObject<ITVoskOLEServer> {
 public:
  HRESULT CloseHandle(std::int32_t* handle, WideString* text) override {
    *text = u"closed " + std::u16string(static_cast<std::size_t>(*handle & 7), u'x');
    *handle = static_cast<std::int32_t>(static_cast<std::uint32_t>(*handle) + 1);
    return S_OK;
  }
  HRESULT Status(WideString* text) override {
    *text = u"ready";
    return S_OK;
  }
};

class EchoFactory final : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, const IID& iid, void** object) override {
    auto* made = new EchoServer;
    HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

// A connected pair of sockets. A peer writes into end 0 from a thread of its own and
// then closes that end's writing side, so that neither end waits on the other however
// much is sent.
class Peer {
 public:
  template <class Write>
  explicit Peer(Write write) {
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    writer = std::thread([this, write] {
      write(ends[0]);
      ::shutdown(ends[0], SHUT_WR);
    });
  }
  ~Peer() {
    // Whatever the reader left unread must not hold the writer up.
    ::shutdown(ends[1], SHUT_RDWR);
    writer.join();
    ::close(ends[0]);
    ::close(ends[1]);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int PeerEnd() const { return ends[0]; }
  int OwnEnd() const { return ends[1]; }

 private:
  int ends[2] = {-1, -1};
  std::thread writer;
};

void SendBytes(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

std::string ReceiveAll(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

// What the writer puts on the wire for payload.
std::string Written(const std::string& payload) {
  if (payload.size() <= 32 * 1024) {  // fits any socket buffer: no thread needed
    int ends[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    FUZZ_CHECK(SendFrame(ends[0], payload));
    ::shutdown(ends[0], SHUT_WR);
    std::string wire = ReceiveAll(ends[1]);
    ::close(ends[0]);
    ::close(ends[1]);
    return wire;
  }
  Peer peer([&](int fd) { FUZZ_CHECK(SendFrame(fd, payload)); });
  return ReceiveAll(peer.OwnEnd());
}

// Reads values off message in the order the bits of plan say (text or integer) until
// one fails, writes the ones read into a new message and checks it is the bytes read.
void CheckMessage(const std::string& bytes, std::uint32_t plan) {
  Message read(bytes), rewritten;
  for (int i = 0; i < 32; ++i) {
    if (plan >> i & 1) {
      WideString text;
      if (!read.GetText(text)) break;
      FUZZ_CHECK(text.size() <= bytes.size() / 2);
      rewritten.PutText(text);
    } else {
      std::uint32_t value;
      if (!read.GetUInt32(value)) break;
      rewritten.PutUInt32(value);
    }
  }
  FUZZ_CHECK(bytes.compare(0, rewritten.Bytes().size(), rewritten.Bytes()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (RegisterVoskServerMarshaller(), true);
  (void)registered;
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The client's reader: frames, each one the bytes that came; each read as a reply.
  {
    Peer peer([&](int fd) { SendBytes(fd, input); });
    std::size_t consumed = 0;
    std::string frame;
    std::uint32_t plan = 0;
    while (ReceiveFrame(peer.OwnEnd(), frame)) {
      FUZZ_CHECK(frame.size() <= kMaxFrameSize);
      const std::string wire = Written(frame);
      FUZZ_CHECK(input.compare(consumed, wire.size(), wire) == 0);
      consumed += wire.size();
      HRESULT hr;
      Message out;
      if (ReadReply(frame, hr, out)) {
        FUZZ_CHECK(frame.size() >= 4);
        plan = static_cast<std::uint32_t>(hr);
        CheckMessage(out.Bytes(), plan);
        FUZZ_CHECK(out.Bytes() == frame.substr(4));
      } else {
        FUZZ_CHECK(frame.size() < 4);
      }
      CheckMessage(frame, ~plan);
    }
    FUZZ_CHECK(consumed <= input.size());
  }

  // The server's loop: a request needs a frame of at least 5 bytes, so it stays bounded.
  // Its answers are read as they come, as a client reads them.
  std::size_t served = 0;
  std::size_t answers = 0;
  {
    Peer peer([&](int fd) { SendBytes(fd, input); });
    std::thread client([&] {
      std::string reply;
      while (ReceiveFrame(peer.PeerEnd(), reply)) {
        HRESULT hr;
        Message out;
        FUZZ_CHECK(ReadReply(reply, hr, out));
        if (SUCCEEDED(hr) && answers > 0) CheckMessage(out.Bytes(), 0xFFFFFFFEu);  // CloseHandle's handle, text
        ++answers;
      }
    });
    auto* factory = new EchoFactory;
    ServedClient servedClient;
    while (ServeRequest(peer.OwnEnd(), servedClient, factory)) {
      ++served;
      FUZZ_CHECK(served <= size / 5);
    }
    if (servedClient.object) servedClient.object->Release();
    factory->Release();
    ::shutdown(peer.OwnEnd(), SHUT_WR);
    client.join();
  }
  FUZZ_CHECK(answers == served);
  return 0;
}
