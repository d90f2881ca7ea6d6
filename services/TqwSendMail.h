// A mail message (recipients, subject, body, attachments) handed to the user's mail
// program, whose compose dialog shows it: the user sends or discards it there.
// Texts are Windows-1252 byte strings.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>

namespace quelbar {

namespace platform {
class MapiProvider;
struct MapiFileDesc;
struct MapiRecipDesc;
}  // namespace platform

class TqwSendMail : boost::noncopyable {
 public:
  // Mail goes to the desktop's mail composer.
  TqwSendMail();
  // Mail goes to provider, which must outlive the object.
  explicit TqwSendMail(platform::MapiProvider& provider);
  ~TqwSendMail();

  // An empty address adds nothing; with a name the recipient is "name <address>".
  void AddRecipient(const std::string& address, const std::string& name);
  // path: the file to attach; shownName: its name in the message.
  void AddAttachment(const std::string& path, const std::string& shownName);
  void SetSubject(const std::string& text);
  void SetBody(const std::string& text);

  // Hands the message over. False when the mail system cannot be reached (nothing was
  // sent); true when the message was handed over, also when the user then discarded
  // it. Any other result throws TQWError with ResultText.
  bool Send();

  // The text for a result of the mail system; empty for success and for a message
  // the user discarded.
  static std::string ResultText(std::uint32_t code);

 private:
  platform::MapiProvider& provider;
  std::vector<std::string> recipients;
  std::vector<std::pair<std::string, std::string>> attachments;  // path, shown name
  std::string body;
  std::string subject;
  // Built by Send and kept until the next Send or the end of the object; the
  // recipients are released first.
  std::unique_ptr<platform::MapiFileDesc[]> fileDescs;
  std::unique_ptr<platform::MapiRecipDesc[]> recipDescs;
};

}  // namespace quelbar
