// zip_folder ARCHIVE FOLDER: zips FOLDER (recursively, under its own name) into ARCHIVE, using
// only Quorvex's public API.
#include <cstdio>
#include <filesystem>

#include "quorvex/quorvex.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zip_folder ARCHIVE FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[2];
  quorvex::Writer writer;
  quorvex::Status status = writer.Create(argv[1]);
  if (status) status = writer.AddTree(folder.filename().string(), folder);
  if (status) status = writer.Close();
  if (!status) {
    std::fprintf(stderr, "zip_folder: %s\n", status.ToString().c_str());
    return 1;
  }
  std::printf("%llu entries\n", static_cast<unsigned long long>(writer.EntryCount()));
  return 0;
}
