// Writes the benchmark pictures as files, for the whole-process benchmarks
// of bmptool beside other tools (scripts/bench-tool):
//   make_pictures DIR   ->  DIR/photo24.bmp, DIR/photo8.bmp,
//                       DIR/photo32a.bmp (32 bits with alpha; 6000 x 4500)
#include "BenchPicture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_pictures DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  bench::Picture photo = bench::MakePhoto();
  if (!bench::WriteWholeFile(dir + "/photo24.bmp", bench::Bmp24(photo)) ||
      !bench::WriteWholeFile(dir + "/photo8.bmp", bench::Bmp8(bench::MakeIndexed(photo))) ||
      !bench::WriteWholeFile(dir + "/photo32a.bmp", bench::Bmp32Alpha(photo))) {
    fprintf(stderr, "make_pictures: cannot write into %s: %s\n", dir.c_str(), strerror(errno));
    return 1;
  }
  return 0;
}
