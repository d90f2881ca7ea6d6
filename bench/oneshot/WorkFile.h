// The work a one-shot program is given: a file of operations, one to a line, that the
// benchmark writes and both sides' programs read alike.
//   find <component> <eqid>                       the sets of that component alone
//   read <set number>
//   system <exact 0|1> <count> <component>...      rarest component first
//   groups <min> <max> <groups> (<size> <member>...)...
//   store <eqid> <recommended 0|1> <count> <component>... <text bytes>, then the text
//   build <path>                                   the index of every set / REINDEX
//   pack <path>                                    the database or SQLite file there
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "bench/BankSet.h"

namespace quelbar::bench {

struct WorkItem {
  enum Kind { kFind, kRead, kSystem, kGroups, kStore, kBuild, kPack };
  Kind kind = kFind;
  std::vector<int> numbers;  // find: component, eqid; read: set number; system: components
  bool exact = false;
  int minComponents = 0, maxComponents = 0;
  std::vector<std::vector<int>> groups;
  BankSet set;
  std::string path;
};

inline bool WriteWork(const std::string& file, const std::vector<WorkItem>& items) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (!out) return false;
  auto list = [&](const std::vector<int>& values) {
    std::fprintf(out, " %zu", values.size());
    for (int v : values) std::fprintf(out, " %d", v);
  };
  for (const WorkItem& item : items) {
    switch (item.kind) {
      case WorkItem::kFind:
        std::fprintf(out, "find %d %d\n", item.numbers[0], item.numbers[1]);
        break;
      case WorkItem::kRead:
        std::fprintf(out, "read %d\n", item.numbers[0]);
        break;
      case WorkItem::kSystem:
        std::fprintf(out, "system %d", item.exact ? 1 : 0);
        list(item.numbers);
        std::fprintf(out, "\n");
        break;
      case WorkItem::kGroups:
        std::fprintf(out, "groups %d %d %zu", item.minComponents, item.maxComponents, item.groups.size());
        for (const std::vector<int>& group : item.groups) list(group);
        std::fprintf(out, "\n");
        break;
      case WorkItem::kStore:
        std::fprintf(out, "store %d %d", item.set.eqid, item.set.recommended ? 1 : 0);
        list(item.set.components);
        std::fprintf(out, " %zu\n", item.set.text.size());
        std::fwrite(item.set.text.data(), 1, item.set.text.size(), out);
        std::fprintf(out, "\n");
        break;
      case WorkItem::kBuild:
        std::fprintf(out, "build %s\n", item.path.c_str());
        break;
      case WorkItem::kPack:
        std::fprintf(out, "pack %s\n", item.path.c_str());
        break;
    }
  }
  return std::fclose(out) == 0;
}

// The items of the file; false when it cannot be read or holds a line of no kind above.
inline bool ReadWork(const std::string& file, std::vector<WorkItem>& items) {
  std::FILE* in = std::fopen(file.c_str(), "r");
  if (!in) return false;
  auto list = [&](std::vector<int>& values) {
    std::size_t count = 0;
    if (std::fscanf(in, "%zu", &count) != 1 || count > 64) return false;
    values.resize(count);
    for (int& v : values)
      if (std::fscanf(in, "%d", &v) != 1) return false;
    return true;
  };
  char kind[16];
  bool ok = true;
  while (ok && std::fscanf(in, "%15s", kind) == 1) {
    WorkItem item;
    const std::string k = kind;
    if (k == "find") {
      item.kind = WorkItem::kFind;
      item.numbers.resize(2);
      ok = std::fscanf(in, "%d %d", &item.numbers[0], &item.numbers[1]) == 2;
    } else if (k == "read") {
      item.kind = WorkItem::kRead;
      item.numbers.resize(1);
      ok = std::fscanf(in, "%d", &item.numbers[0]) == 1;
    } else if (k == "system") {
      item.kind = WorkItem::kSystem;
      int exact = 0;
      ok = std::fscanf(in, "%d", &exact) == 1 && list(item.numbers);
      item.exact = exact != 0;
    } else if (k == "groups") {
      item.kind = WorkItem::kGroups;
      std::size_t count = 0;
      ok = std::fscanf(in, "%d %d %zu", &item.minComponents, &item.maxComponents, &count) == 3 && count <= 64;
      item.groups.resize(ok ? count : 0);
      for (std::vector<int>& group : item.groups) ok = ok && list(group);
    } else if (k == "store") {
      item.kind = WorkItem::kStore;
      int recommended = 0;
      std::size_t bytes = 0;
      ok = std::fscanf(in, "%d %d", &item.set.eqid, &recommended) == 2 && list(item.set.components) &&
           std::fscanf(in, "%zu", &bytes) == 1 && bytes < (1u << 20) && std::fgetc(in) == '\n';
      item.set.recommended = recommended != 0;
      item.set.text.resize(ok ? bytes : 0);
      ok = ok && std::fread(item.set.text.data(), 1, bytes, in) == bytes;
    } else if (k == "build" || k == "pack") {
      item.kind = k == "build" ? WorkItem::kBuild : WorkItem::kPack;
      char path[4096];
      ok = std::fscanf(in, " %4095[^\n]", path) == 1;
      item.path = path;
    } else {
      ok = false;
    }
    items.push_back(std::move(item));
  }
  std::fclose(in);
  return ok;
}

}  // namespace quelbar::bench
