/*
 * Writes shell scripts into the bin TempDir and puts bin first on PATH, so any xdg-email started
 * during the object's life runs them. Afterwards the accessors read the files those scripts left
 * in bin: the arguments, the handed-over URL or argument, and the output. The two parsers turn
 * what was handed over into a ComposedMail, so tests can inspect it field by field.
 */
#include "tests/support/XdgEmailStandIn.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace quelbar::test {

namespace {

// Single quotes make the shell take the path as one word, without expansion.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

void WriteScript(const std::string& path, const std::string& body) {
  // The shebang and the 0755 mode let a PATH lookup execute the file as a script.
  WriteWholeFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// Only well-formed escapes are decoded, with either case of hex digit: "a%2Cb" gives "a,b", while
// "%zz" or a trailing "%4" stays as written.
std::string PercentDecoded(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// An address list as a mail program reads it: commas inside a quoted display name
// or inside angle brackets do not separate.
void AppendAddresses(const std::string& list, std::vector<std::string>& out) {
  std::string current;
  bool quoted = false;
  int angle = 0;
  auto flush = [&] {
    // Only spaces are trimmed, and pieces that are all spaces are dropped: "a, ,b" gives "a" and
    // "b".
    std::size_t first = current.find_first_not_of(' ');
    if (first != std::string::npos) out.push_back(current.substr(first, current.find_last_not_of(' ') - first + 1));
    current.clear();
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char c = list[i];
    // A backslash inside quotes copies the next character as well, so an escaped quote does not
    // end the quoted part.
    if (quoted && c == '\\' && i + 1 < list.size()) {
      current += c;
      current += list[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    // Angle brackets nest by count, and a stray '>' at depth 0 is ignored. So "\"Doe, J\" <j@x>,
    // k@y" splits into two addresses.
    if (!quoted && c == '>' && angle > 0) --angle;
    if (!quoted && angle == 0 && c == ',') {
      flush();
      continue;
    }
    current += c;
  }
  flush();
}

// A field that both kinds of composer read alike, else one of the others.
void AddField(const std::string& name, const std::string& value, ComposedMail& mail) {
  // Subject and body are lists, so repeated fields all show up and a test can see duplicates.
  if (name == "to") AppendAddresses(value, mail.to);
  else if (name == "cc") AppendAddresses(value, mail.cc);
  else if (name == "bcc") AppendAddresses(value, mail.bcc);
  else if (name == "subject") mail.subject.push_back(value);
  else if (name == "body") mail.body.push_back(value);
  else mail.otherFields.push_back(name + "=" + value);
}

}  // namespace

ComposedMail ParseMailUrl(const std::string& url) {
  ComposedMail mail;
  const std::string scheme = "mailto:";
  // The prefix check is case-sensitive. A non-mailto URL goes whole into otherFields, and an empty
  // one gives an empty mail.
  if (url.compare(0, scheme.size(), scheme) != 0) {
    if (!url.empty()) mail.otherFields.push_back(url);
    return mail;
  }
  const std::size_t query = url.find('?');
  // With no '?', query is npos and substr takes the rest. Decoding comes before splitting, so
  // "mailto:a@x%2Cb@y" gives two addresses.
  AppendAddresses(PercentDecoded(url.substr(scheme.size(), query - scheme.size())), mail.to);
  if (query == std::string::npos) return mail;
  std::size_t start = query + 1;
  // The <= lets the field after the last '&' be read, and empty fields from "&&" are skipped.
  while (start <= url.size()) {
    std::size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::string field = url.substr(start, end - start);
    start = end + 1;
    if (field.empty()) continue;
    const std::size_t eq = field.find('=');
    const std::string name = PercentDecoded(field.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : PercentDecoded(field.substr(eq + 1));
    // Attachments bypass AddField and are kept whole, not split at commas.
    if (name == "attach")
      mail.attach.push_back(value);
    else
      AddField(name, value, mail);
  }
  return mail;
}

ComposedMail ParseComposeArgument(const std::string& argument) {
  ComposedMail mail;
  std::size_t at = 0;
  while (at < argument.size()) {
    const std::size_t eq = argument.find_first_of("=,", at);
    // A piece without '=' goes to otherFields, so "x,to=a" gives otherFields "x" and to "a".
    if (eq == std::string::npos || argument[eq] == ',') {  // a field without a value
      if (eq != at) mail.otherFields.push_back(argument.substr(at, eq - at));
      if (eq == std::string::npos) break;
      at = eq + 1;
      continue;
    }
    const std::string name = argument.substr(at, eq - at);
    std::string value;
    std::size_t end;
    // A quoted value runs to the next single quote, commas included. Text between that quote and
    // the next comma is dropped, and an unclosed quote takes the rest of the argument.
    if (eq + 1 < argument.size() && argument[eq + 1] == '\'') {
      const std::size_t close = argument.find('\'', eq + 2);
      value = argument.substr(eq + 2, close == std::string::npos ? std::string::npos : close - eq - 2);
      end = close == std::string::npos ? argument.size() : argument.find(',', close);
    } else {
      end = argument.find(',', eq + 1);
      value = argument.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
    }
    if (name == "attachment") {
      // The <= reaches the piece after the last comma, and empty pieces are skipped.
      for (std::size_t start = 0; start <= value.size();) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) comma = value.size();
        if (comma > start) mail.attach.push_back(value.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      // Subject and body come as xdg-email took them from the URL, still encoded.
      AddField(name, name == "subject" || name == "body" ? PercentDecoded(value) : value, mail);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return mail;
}

XdgEmailStandIn::XdgEmailStandIn(Mode mode, int exitCode, int sleepSeconds) : mode(mode) {
  // ending closes whichever script ends the run: xdg-email itself in FixedExit, the composer
  // otherwise.
  const std::string pause = sleepSeconds > 0 ? "sleep " + std::to_string(sleepSeconds) + "\n" : "";
  const std::string ending = pause + "exit " + std::to_string(exitCode) + "\n";
  // printf ends each argument with a NUL, so Arguments can split arguments that hold spaces or
  // newlines.
  const std::string record = "printf '%s\\0' \"$@\" > " + Quoted(bin.File("arguments")) + "\n";
  if (mode == FixedExit) {
    // Only the script's own streams go to /dev/null; the record line still writes its file.
    WriteScript(bin.File("xdg-email"), "exec >/dev/null 2>&1\n" + record + ending);
  } else {
    // ADD_FAILURE does not stop the constructor, so the scripts are still written.
    if (::access(kRealXdgEmail, X_OK) != 0) ADD_FAILURE() << kRealXdgEmail << " is missing (Debian package xdg-utils)";
    const std::string composer = bin.File("composer");
    std::filesystem::create_directory(composer);
    std::string environment;
    if (mode == RealArgumentHandling) {
      // The real script hands its URL to a hook on PATH when there is one, instead of
      // opening the user's mail program.
      WriteScript(composer + "/xdg-email-hook.sh", "printf '%s' \"$1\" > " + Quoted(bin.File("url")) + "\n" + ending);
    } else {
      // A plain desktop whose mail handler is a program that the real script starts
      // with "-compose" and one quoted argument, found by its name.
      const std::string data = bin.File("data");
      // The desktop entry, the xdg-mime script naming it and the exported XDG variables lead the
      // real script to this composer; MAILER is unset so it cannot take precedence.
      std::filesystem::create_directories(data + "/applications");
      WriteWholeFile(data + "/applications/icedove.desktop", "[Desktop Entry]\nType=Application\nExec=icedove %u\n");
      WriteScript(composer + "/xdg-mime", "echo icedove.desktop\n");
      WriteScript(composer + "/icedove",
                  "[ \"$1\" = -compose ] && printf '%s' \"$2\" > " + Quoted(bin.File("url")) + "\n" + ending);
      environment = "XDG_CURRENT_DESKTOP=X-Generic\nXDG_DATA_HOME=" + Quoted(data) + "\nXDG_DATA_DIRS=" + Quoted(data) +
                    "\nexport XDG_CURRENT_DESKTOP XDG_DATA_HOME XDG_DATA_DIRS\nunset MAILER\n";
    }
    // The composer folder comes first on the PATH of the real script, so it finds the scripts
    // there before the system's.
    WriteScript(bin.File("xdg-email"), record + environment + "PATH=" + Quoted(composer) +
                                           ":\"$PATH\"\nexport PATH\nexec " + kRealXdgEmail + " \"$@\" > " +
                                           Quoted(bin.File("output")) + " 2>&1\n");
  }
  // PATH is saved before bin is prepended so the destructor can restore it. If PATH was unset, it
  // becomes bin alone.
  if (const char* path = ::getenv("PATH")) {
    hadPath = true;
    savedPath = path;
  }
  const std::string path = bin.path() + (hadPath ? ":" + savedPath : "");
  ::setenv("PATH", path.c_str(), 1);
}

XdgEmailStandIn::~XdgEmailStandIn() {
  if (hadPath)
    ::setenv("PATH", savedPath.c_str(), 1);
  else
    ::unsetenv("PATH");
}

// The arguments file exists only once a started script has run its record line.
bool XdgEmailStandIn::Ran() const { return std::filesystem::exists(bin.File("arguments")); }

std::vector<std::string> XdgEmailStandIn::Arguments() const {
  const std::string record = ReadWholeFile(bin.File("arguments"));
  std::vector<std::string> arguments;
  std::size_t start = 0;
  // Every argument ends with a NUL, so the last one is included. A missing file reads as "" and
  // gives no arguments.
  for (std::size_t end; (end = record.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(record.substr(start, end - start));
  return arguments;
}

std::string XdgEmailStandIn::MailUrl() const {
  return std::filesystem::exists(bin.File("url")) ? ReadWholeFile(bin.File("url")) : "";
}

ComposedMail XdgEmailStandIn::Composed() const {
  // In FixedExit no url file is written, so the mail URL parser gets "" and the result is empty.
  return mode == QuotedArgumentComposer ? ParseComposeArgument(MailUrl()) : ParseMailUrl(MailUrl());
}

std::string XdgEmailStandIn::Output() const {
  // Only the non-FixedExit scripts redirect into this file, so FixedExit always gives "".
  return std::filesystem::exists(bin.File("output")) ? ReadWholeFile(bin.File("output")) : "";
}

}  // namespace quelbar::test
