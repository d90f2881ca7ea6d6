#include "paramdb/TParameterIndexFile.h"

#include <cerrno>

#include "paramdb/ReadParameterDB.h"
#include "platform/file/FileSystem.h"
#include "services/StringConversions.h"
#include "services/TQWError.h"
#include "services/TZYRVariables.h"

namespace quelbar {

std::string ParameterIndexFileName(int location) {
  // The configuration refuses other locations first, with its own error.
  std::string path = TZYRVariables::Instance()->GetPath(location, "Parameter.inx");
  if (location < 0 || location > 1)
    throw TParameterIndexFileError("Unsupported location '" + ToString(location) + "'!");
  return path;
}

TParameterIndexFile::TParameterIndexFile(int location, ReadWriteKMX_PV* source)
    : TQWIndexFile(ParameterIndexFileName(location), source) {
  // A set whose equation id reads 0 is still a stored set that the scan of newer sets
  // finds; a rebuilt index must find it too.
  skipSetsWithoutKey2 = false;
}

TParameterIndexFile::~TParameterIndexFile() = default;

bool RebuildParameterIndex(int location) {
  ReadParameterDB reader(location);
  TParameterIndexFile index(location, nullptr);
  if (index.Build(reader)) return true;
  RemoveParameterIndex(location);
  return false;
}

bool RemoveParameterIndex(int location) {
  const std::string fileName = ParameterIndexFileName(location);
  // The writer's lock keeps another writer from updating the file while it goes.
  FStream guard;
  if (!guard.Open(fileName.c_str(), 2, false)) return guard.OpenError() == ENOENT;
  platform::FileSystem& fs = platform::CurrentFileSystem();
  const bool removed = fs.Remove(fileName) && fs.SyncDirectory(platform::DirectoryOf(fileName));
  guard.Close();
  return removed;
}

}  // namespace quelbar
