#include "platform/mapi/XdgEmailProvider.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/mapi/Windows1252.h"
#include "platform/process/Process.h"

namespace quelbar::platform {

namespace {

constexpr MapiSession kComposerSession = 1;
constexpr char kXdgEmail[] = "xdg-email";

// Exit codes of xdg-email.
constexpr int kXdgFileNotFound = 2;
constexpr int kXdgNoPermission = 5;

// The longest single argument the system hands to a program: 32 pages with the
// terminating NUL.
std::size_t MaxArgumentLength() {
  const long page = ::sysconf(_SC_PAGESIZE);
  return static_cast<std::size_t>(page > 0 ? page : 4096) * 32 - 1;
}

bool IsAsciiLetterOrDigit(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The length of text in the mail URL that xdg-email builds and hands on as one
// argument: it writes every byte but letters, digits and "@.-\/" as "%XX", and a line
// feed as "%0D%0A".
std::size_t UrlLength(std::string_view text) {
  std::size_t length = 0;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (IsAsciiLetterOrDigit(u) || (c != '\0' && std::strchr("@.-\\/", c)))
      length += 1;
    else
      length += c == '\n' ? 6 : 3;
  }
  return length;
}

// Some composers are driven by xdg-email through one argument, "to='...',cc='...',
// attachment='...'", into which it puts recipients and attachment paths decoded: there
// a quote ends a value and a comma starts another field.
constexpr char kComposerArgumentSpecials[] = "',";

bool HoldsAnyOf(std::string_view text, const char* characters) {
  return text.find_first_of(characters) != std::string_view::npos;
}

// A character that may stand in an unquoted word of an address: the atoms of mail
// addresses, and any non-ASCII character (converted to UTF-8).
bool IsWordCharacter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || IsAsciiLetterOrDigit(u) || (c != '\0' && std::strchr("!#$%&'*+-/=?^_`{|}~", c));
}

// local@domain, both parts plain: no blank, comma, quote, bracket or second "@" that
// could make it more than one address or something else than an address.
bool IsSingleAddress(std::string_view address) {
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  for (char c : address.substr(0, at))
    if (c != '.' && !IsWordCharacter(c)) return false;
  for (char c : address.substr(at + 1)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c != '.' && c != '-' && u < 0x80 && !IsAsciiLetterOrDigit(u)) return false;
  }
  return true;
}

// The text of one recipient as exactly one mailbox for xdg-email: "address" or
// "name <address>", the name quoted unless it is plain words. The recipient text is
// the address when one is given, else the name ("address" or "name <address>"). A
// name that could not reach every composer unchanged is left out: the address alone
// still reaches the recipient.
MapiResult Mailbox(const MapiRecipDesc& recip, std::string& mailbox) {
  const char* given = recip.address != nullptr ? recip.address : recip.name;
  if (given == nullptr || *given == '\0' || *given == '-') return MAPI_E_INVALID_RECIPS;  // "-" would read as an option
  const std::string_view text = given;
  for (char c : text)
    if (IsWindows1252Control(c)) return MAPI_E_INVALID_RECIPS;
  std::string_view name;
  std::string_view address = text;
  if (text.back() == '>') {
    const std::size_t open = text.rfind('<');
    if (open == std::string_view::npos) return MAPI_E_INVALID_RECIPS;
    address = text.substr(open + 1, text.size() - open - 2);
    name = text.substr(0, open);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  }
  // Only an address book could resolve a bare name, and there is none here.
  if (address.find('@') == std::string_view::npos) return MAPI_E_UNKNOWN_RECIPIENT;
  // A quote is legal in an address, but would end a composer's list of recipients; a
  // leading "-" would read as an option once the name is left out.
  if (!IsSingleAddress(address) || HoldsAnyOf(address, kComposerArgumentSpecials) || address.front() == '-')
    return MAPI_E_INVALID_RECIPS;
  // Quotes and backslashes would need escapes, which xdg-email's shell may rewrite.
  if (HoldsAnyOf(name, kComposerArgumentSpecials) || HoldsAnyOf(name, "\"\\")) name = {};
  if (name.empty()) {
    mailbox = Windows1252ToUtf8(address);
    return SUCCESS_SUCCESS;
  }
  bool plain = name.front() != ' ';
  for (char c : name) plain = plain && (c == ' ' || IsWordCharacter(c));
  if (plain) {
    mailbox = Windows1252ToUtf8(name) + " <" + Windows1252ToUtf8(address) + ">";
    return SUCCESS_SUCCESS;
  }
  // A quoted name keeps brackets and "mailto:" inside it.
  mailbox = "\"" + Windows1252ToUtf8(name) + "\" <" + Windows1252ToUtf8(address) + ">";
  return SUCCESS_SUCCESS;
}

// The path xdg-email hands on for an attachment: it resolves every link itself.
MapiResult ResolvedReadableFile(const char* pathName, std::string& resolved) {
  if (pathName == nullptr || *pathName == '\0') return MAPI_E_ATTACHMENT_NOT_FOUND;
  std::error_code error;
  resolved = std::filesystem::canonical(pathName, error).string();
  if (error) return MAPI_E_ATTACHMENT_NOT_FOUND;
  struct stat info;
  if (::stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return MAPI_E_ATTACHMENT_NOT_FOUND;
  if (::access(resolved.c_str(), R_OK) != 0) return MAPI_E_ATTACHMENT_OPEN_FAILURE;
  // xdg-email's shell would read a backslash in the path as an escape, and a composer
  // a quote or comma as the end of the path: another file would be attached, or none.
  if (HoldsAnyOf(resolved, kComposerArgumentSpecials) || HoldsAnyOf(resolved, "\\"))
    return MAPI_E_ATTACHMENT_OPEN_FAILURE;
  return SUCCESS_SUCCESS;
}

// Every byte but the unreserved characters of a URL as "%XX"; a line feed, alone or
// after a carriage return, as the mail's line break "%0D%0A".
std::string UrlEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    if (u == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (u == '\n') {
      encoded += "%0D%0A";
    } else if (IsAsciiLetterOrDigit(u) || u == '-' || u == '.' || u == '_' || u == '~') {
      encoded += static_cast<char>(u);
    } else {
      encoded += '%';
      encoded += kHex[u >> 4];
      encoded += kHex[u & 0xF];
    }
  }
  return encoded;
}

// Subject and body as a mail URL of their own, which xdg-email takes as it is: the
// texts it encodes itself pass through its shell's echo, which reads backslashes as
// escapes ("\n" a line break, "\c" the end). "" when there is neither.
std::string TextUrl(const MapiMessage& message) {
  std::string fields;
  if (message.subject != nullptr && *message.subject != '\0')
    fields += "subject=" + UrlEncoded(Windows1252ToUtf8(message.subject));
  if (message.noteText != nullptr && *message.noteText != '\0')
    fields += (fields.empty() ? "body=" : "&body=") + UrlEncoded(Windows1252ToUtf8(message.noteText));
  return fields.empty() ? "" : "mailto:?" + fields;
}

}  // namespace

XdgEmailProvider::XdgEmailProvider(int waitLimitMs) : waitLimitMs(waitLimitMs) {}

MapiResult XdgEmailProvider::Logon(WindowHandle, const char*, const char*, std::uint32_t, MapiSession& session) {
  // Without xdg-email there is no mail system to hand anything to.
  std::string path;
  if (!FindProgram(kXdgEmail, path)) return MAPI_E_LOGON_FAILURE;
  session = kComposerSession;
  return SUCCESS_SUCCESS;
}

MapiResult XdgEmailProvider::Logoff(MapiSession, WindowHandle, std::uint32_t) { return SUCCESS_SUCCESS; }

MapiResult XdgEmailProvider::BuildArguments(const MapiMessage& message, std::vector<std::string>& argv) {
  argv = {kXdgEmail, "--utf8"};
  // Everything goes into the one URL that xdg-email hands on: the text URL, then per
  // further value its field name, "=", the value as xdg-email encodes it and "&".
  // The text URL comes first: xdg-email adds the recipients after it has one.
  std::string texts = TextUrl(message);
  std::size_t urlLength = std::max(texts.size(), std::strlen("mailto:?"));
  if (!texts.empty()) argv.push_back(std::move(texts));
  auto add = [&argv, &urlLength](const char* option, std::string value) {
    urlLength += std::strlen("attach=&") + UrlLength(value);
    argv.emplace_back(option);
    argv.push_back(std::move(value));
  };

  if (message.fileCount > 0 && message.files == nullptr) return MAPI_E_ATTACHMENT_NOT_FOUND;
  for (std::uint32_t i = 0; i < message.fileCount; ++i) {
    std::string path;
    if (MapiResult result = ResolvedReadableFile(message.files[i].pathName, path); result != SUCCESS_SUCCESS)
      return result;
    add("--attach", path);
  }

  if (message.recipCount > 0 && message.recips == nullptr) return MAPI_E_INVALID_RECIPS;
  std::vector<std::string> to;
  for (std::uint32_t i = 0; i < message.recipCount; ++i) {
    const MapiRecipDesc& recip = message.recips[i];
    if (recip.recipClass != MAPI_TO && recip.recipClass != MAPI_CC && recip.recipClass != MAPI_BCC)
      return MAPI_E_BAD_RECIPTYPE;
    std::string mailbox;
    if (MapiResult result = Mailbox(recip, mailbox); result != SUCCESS_SUCCESS) return result;
    if (recip.recipClass == MAPI_TO) {
      urlLength += std::strlen("to=&") + UrlLength(mailbox);
      to.push_back(std::move(mailbox));
    } else {
      add(recip.recipClass == MAPI_CC ? "--cc" : "--bcc", std::move(mailbox));
    }
  }
  // The main recipients go as plain addresses, the form xdg-email documents for them;
  // a mailbox never begins with "-" or "mailto:", so none is read as anything else.
  argv.insert(argv.end(), to.begin(), to.end());
  if (urlLength > MaxArgumentLength()) return MAPI_E_TEXT_TOO_LARGE;
  return SUCCESS_SUCCESS;
}

MapiResult XdgEmailProvider::SendMail(MapiSession, WindowHandle, const MapiMessage& message, std::uint32_t) {
  std::vector<std::string> argv;
  if (MapiResult refused = BuildArguments(message, argv); refused != SUCCESS_SUCCESS) return refused;
  ProcessResult result;
  if (!StartProcess(argv, "", true, waitLimitMs, result))
    return result.error == E2BIG ? MAPI_E_TEXT_TOO_LARGE : MAPI_E_FAILURE;
  if (result.timedOut) return SUCCESS_SUCCESS;  // still running: the composer has the message
  switch (result.exitCode) {
    case 0:
    case -1:  // ended, but the host took its status: it ran, as far as can be told
      return SUCCESS_SUCCESS;
    case kXdgFileNotFound:
      return MAPI_E_ATTACHMENT_NOT_FOUND;
    case kXdgNoPermission:
      return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    default:
      return MAPI_E_FAILURE;
  }
}

}  // namespace quelbar::platform
