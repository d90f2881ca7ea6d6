/*
 * Carries objects between processes over per-class Unix sockets. The client connects, starting the
 * server if needed, checks the peer's user and sends the create request. It then wraps the
 * connection in a SocketChannel, which the interface's proxy uses for later calls. The server loop
 * polls its listener and clients, and ServeRequest answers one frame at a time for the
 * ServedClient holding that connection's object.
 */
#include "platform/com/LocalServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/LocalServerProtocol.h"
#include "platform/process/Process.h"

namespace quelbar::platform::com {

namespace {

constexpr int kServerStartLimitMs = 10000;
constexpr char kOpCreate = 1;
constexpr char kOpCall = 2;

bool OwnPrivateFolder(const std::string& folder) {
  // An existing path passes mkdir through EEXIST and is then judged by lstat. A symbolic link is
  // not followed and so fails S_ISDIR, and a folder owned by another user or open to group or
  // others is refused.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool SocketAddress(const CLSID& clsid, sockaddr_un& address) {
  std::string folder = LocalServerFolder();
  if (folder.empty()) return false;
  std::string path = folder + "/" + GuidToString(clsid);
  // The path must fit sun_path together with its terminating NUL, which the memcpy below copies.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsSameUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

int Connect(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising a SIGPIPE
    // that would end the process; a return of 0 is treated as failure too.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReceiveAll(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string IidBytes(const IID& iid) {
  Message m;
  m.PutUInt32(iid.Data1);
  // Data2 fills the low 16 bits and Data3 the high 16 of one word, so the id takes 4 + 4 + 8 = 16
  // bytes, the size IidFromBytes requires.
  m.PutUInt32(std::uint32_t(iid.Data2) | std::uint32_t(iid.Data3) << 16);
  std::string bytes = m.Bytes();
  bytes.append(reinterpret_cast<const char*>(iid.Data4), 8);
  return bytes;
}

bool IidFromBytes(const std::string& bytes, IID& iid) {
  if (bytes.size() != 16) return false;
  Message m(bytes.substr(0, 8));
  std::uint32_t words;
  m.GetUInt32(iid.Data1);
  m.GetUInt32(words);
  iid.Data2 = static_cast<std::uint16_t>(words);
  iid.Data3 = static_cast<std::uint16_t>(words >> 16);
  std::memcpy(iid.Data4, bytes.data() + 8, 8);
  return true;
}

class SocketChannel : public Channel {
 public:
  explicit SocketChannel(int fd) : fd(fd) {}
  ~SocketChannel() override { ::close(fd); }

  HRESULT Call(std::uint32_t method, const Message& in, Message& out) override {
    Message request;
    request.PutUInt32(method);
    std::string payload(1, kOpCall);
    payload += request.Bytes();
    payload += in.Bytes();
    std::string reply;
    // broken is sticky: after a failed send, receive or unreadable reply the stream position is
    // unknown, so later calls fail without touching the socket.
    if (broken || !SendFrame(fd, payload) || !ReceiveFrame(fd, reply)) {
      broken = true;
      return RPC_E_DISCONNECTED;
    }
    HRESULT hr;
    if (!ReadReply(reply, hr, out)) {
      broken = true;
      return RPC_E_DISCONNECTED;
    }
    return hr;
  }

 private:
  int fd;
  bool broken = false;
};

}  // namespace

std::string LocalServerFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string folder = std::string(runtime) + "/quelbar-com";
    if (OwnPrivateFolder(folder)) return folder;
  }
  std::string folder = "/tmp/quelbar-com-" + std::to_string(::geteuid());
  return OwnPrivateFolder(folder) ? folder : "";
}

HRESULT CreateLocalServerObject(const CLSID& clsid, const std::string& commandLine, const IID& iid, void** object) {
  *object = nullptr;
  InterfaceMarshaller marshaller;
  if (!IsAbsoluteLocalServer(commandLine)) return REGDB_E_INVALIDVALUE;
  if (!FindInterfaceMarshaller(iid, marshaller)) return E_NOINTERFACE;
  sockaddr_un address;
  if (!SocketAddress(clsid, address)) return CO_E_SERVER_EXEC_FAILURE;

  int fd = Connect(address);
  if (fd < 0) {
    std::vector<std::string> argv = SplitCommandLine(commandLine);
    if (argv.empty()) return CO_E_SERVER_EXEC_FAILURE;
    argv.push_back("-Embedding");
    ProcessResult started;
    if (!StartProcess(argv, "", false, -1, started)) return CO_E_SERVER_EXEC_FAILURE;
    // The new server needs time to bind its socket, so the address is retried every 10 ms until
    // kServerStartLimitMs (10 s) has passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerStartLimitMs);
    while ((fd = Connect(address)) < 0) {
      if (std::chrono::steady_clock::now() >= deadline) return CO_E_SERVER_EXEC_FAILURE;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The channel takes the descriptor before the peer check, so every return from here on closes it
  // when channel goes out of scope.
  auto channel = std::make_shared<SocketChannel>(fd);
  if (!PeerIsSameUser(fd)) return E_ACCESSDENIED;

  std::string reply;
  if (!SendFrame(fd, std::string(1, kOpCreate) + IidBytes(iid)) || !ReceiveFrame(fd, reply))
    return CO_E_SERVER_EXEC_FAILURE;
  HRESULT hr;
  Message outputs;
  if (!ReadReply(reply, hr, outputs)) return CO_E_SERVER_EXEC_FAILURE;
  if (FAILED(hr)) return hr;
  *object = marshaller.makeProxy(channel);
  return *object ? S_OK : E_OUTOFMEMORY;
}

bool SendFrame(int fd, const std::string& payload) {
  Message header;
  header.PutUInt32(static_cast<std::uint32_t>(payload.size()));
  return SendAll(fd, header.Bytes().data(), 4) && SendAll(fd, payload.data(), payload.size());
}

bool ReceiveFrame(int fd, std::string& payload) {
  char header[4];
  if (!ReceiveAll(fd, header, sizeof header)) return false;
  std::uint32_t size;
  Message(std::string(header, 4)).GetUInt32(size);
  // The length is checked before anything is allocated, so a peer cannot make this end reserve
  // more than kMaxFrameSize (1 MiB).
  if (size > kMaxFrameSize) return false;
  // Grown as the bytes come, so that a peer announcing a long frame and sending little
  // holds little memory.
  payload.clear();
  while (payload.size() < size) {
    std::size_t start = payload.size();
    // A 100000-byte frame is read as 65536 bytes, then 34464.
    std::size_t chunk = std::min<std::size_t>(size - start, 64 * 1024);
    payload.resize(start + chunk);
    if (!ReceiveAll(fd, payload.data() + start, chunk)) return false;
  }
  return true;
}

bool ReadReply(const std::string& reply, HRESULT& hr, Message& out) {
  Message result(reply);
  if (!result.GetInt32(hr)) return false;
  out = Message(reply.substr(4));
  return true;
}

bool ServeRequest(int fd, ServedClient& client, IClassFactory* factory) {
  std::string request;
  if (!ReceiveFrame(fd, request) || request.empty()) return false;
  Message reply;
  // A create is served only while the connection has no object. A second create, or a call before
  // any create, falls to the check below and drops the connection.
  if (request[0] == kOpCreate && !client.object) {
    IID iid;
    HRESULT hr = E_INVALIDARG;
    void* made = nullptr;
    if (IidFromBytes(request.substr(1), iid)) {
      // The marshaller is looked up before the factory runs, so the server only makes objects
      // whose calls it can carry. A failed create leaves object null, and the client may ask
      // again.
      hr = FindInterfaceMarshaller(iid, client.marshaller) ? factory->CreateInstance(nullptr, iid, &made)
                                                           : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) client.object = static_cast<IUnknown*>(made);
    reply.PutInt32(hr);
    return SendFrame(fd, reply.Bytes());
  }
  if (request[0] != kOpCall || !client.object) return false;
  Message in(request.substr(1));
  std::uint32_t method;
  Message out;
  HRESULT hr = in.GetUInt32(method) ? client.marshaller.invoke(client.object, method, in, out) : E_INVALIDARG;
  reply.PutInt32(hr);
  return SendFrame(fd, reply.Bytes() + out.Bytes());
}

int ServeLocalServer(const CLSID& clsid, IClassFactory* factory, int idleLimitMs) {
  sockaddr_un address;
  if (!factory || !SocketAddress(clsid, address)) return 1;
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return 1;
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Any bind error other than a live server falls through to the unlink and a second bind.
    int other = errno == EADDRINUSE ? Connect(address) : -1;
    if (other >= 0) {  // a server for the class runs already
      ::close(other);
      ::close(listener);
      return 0;
    }
    // A socket left behind by a server that died.
    ::unlink(address.sun_path);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(listener);
      return 1;
    }
  }
  if (::listen(listener, 16) != 0) {
    ::close(listener);
    ::unlink(address.sun_path);
    return 1;
  }

  std::map<int, ServedClient> clients;
  bool served = false;
  for (;;) {
    // served becomes true at the first accepted client. After that the server ends as soon as the
    // last client leaves; before it, the server waits up to idleLimitMs.
    if (served && clients.empty()) break;
    std::vector<pollfd> watched{{listener, POLLIN, 0}};
    for (const auto& [fd, client] : clients) watched.push_back({fd, POLLIN, 0});
    int ready = ::poll(watched.data(), watched.size(), clients.empty() ? idleLimitMs : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // idle limit passed, or poll failed
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (!watched[i].revents) continue;
      int fd = watched[i].fd;
      // Every watched descriptor already has an entry in clients, so this finds it. A hang-up also
      // shows in revents and fails ServeRequest's read, which drops the client.
      ServedClient& client = clients[fd];
      if (!ServeRequest(fd, client, factory)) {
        if (client.object) client.object->Release();
        ::close(fd);
        clients.erase(fd);
      }
    }
    // The listener is handled after the clients, so a descriptor accepted now is not looked for in
    // this round's watched list.
    if (watched[0].revents & POLLIN) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      // A peer running as another user is closed at once and does not count as served.
      if (fd >= 0 && PeerIsSameUser(fd)) {
        clients[fd];
        served = true;
      } else if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  // Clients remain here only when poll failed; their objects are released before the socket file
  // is removed.
  for (auto& [fd, client] : clients) {
    if (client.object) client.object->Release();
    ::close(fd);
  }
  ::unlink(address.sun_path);
  ::close(listener);
  return 0;
}

}  // namespace quelbar::platform::com
