// Turns the BMP pictures that the Windows windows' test takes under Wine into
// the PNG files of the README.
//
//   velkora_png_from_bmp IN.bmp OUT.png
#include <QImage>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: velkora_png_from_bmp IN.bmp OUT.png\n", stderr);
    return 2;
  }
  const QImage picture(QString::fromLocal8Bit(argv[1]));
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot turn %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  return 0;
}
