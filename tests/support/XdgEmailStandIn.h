// A stand-in xdg-email first on PATH for the life of the object. It records its
// arguments; then, by default, it hands them to the real xdg-email of the machine,
// whose own argument handling builds the mail URL, and a stand-in composer (the
// script's hook) records that URL instead of opening a mail program. With
// QuotedArgumentComposer the real xdg-email finds a mail program of the kind it drives
// through one quoted argument ("to='...',cc='...',subject=...,attachment='...'")
// instead of a URL, and a stand-in of that program records the argument. With
// FixedExit it only records and exits with the chosen code.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace quelbar::test {

// The mail a composer would show for a mail URL: each field percent-decoded, the
// address fields split into single addresses the way a mail program reads an address
// list (at commas outside quotes and angle brackets).
struct ComposedMail {
  std::vector<std::string> to, cc, bcc, attach;
  std::vector<std::string> subject, body;
  std::vector<std::string> otherFields;  // "name=value" of any field not above
};

// Reads a "mailto:" URL; a URL of another kind gives nothing but otherFields.
ComposedMail ParseMailUrl(const std::string& url);

// Reads the one argument of a composer driven by fields "name=value" separated by
// commas, a value that begins with a single quote running to the next one: the
// address fields are address lists, "attachment" a list of files split at commas,
// subject and body percent-decoded.
ComposedMail ParseComposeArgument(const std::string& argument);

class XdgEmailStandIn {
 public:
  enum Mode { RealArgumentHandling, QuotedArgumentComposer, FixedExit };

  // RealArgumentHandling and QuotedArgumentComposer: the composer exits with
  // exitCode after sleepSeconds, and xdg-email then ends as the real script does.
  // FixedExit: xdg-email itself does.
  explicit XdgEmailStandIn(Mode mode = RealArgumentHandling, int exitCode = 0, int sleepSeconds = 0);
  ~XdgEmailStandIn();
  XdgEmailStandIn(const XdgEmailStandIn&) = delete;
  XdgEmailStandIn& operator=(const XdgEmailStandIn&) = delete;

  bool Ran() const;
  // The arguments it was started with, without its own name.
  std::vector<std::string> Arguments() const;
  // What the real xdg-email handed to the composer, a URL or the one quoted argument;
  // "" when it handed nothing over.
  std::string MailUrl() const;
  // The mail as the composer of the mode reads what it was handed.
  ComposedMail Composed() const;
  // What the real xdg-email wrote to its output and error streams.
  std::string Output() const;
  // A folder for the test's own files, apart from the stand-in's.
  const TempDir& Files() const { return files; }

  // The machine's xdg-email, whose argument handling the stand-in runs.
  static constexpr const char* kRealXdgEmail = "/usr/bin/xdg-email";

 private:
  Mode mode;
  TempDir bin;
  TempDir files;
  std::string savedPath;
  bool hadPath = false;
};

}  // namespace quelbar::test
