// Compares a picture the screenshot tour made with the one the README shows.
//
//   picture_compare MADE SHOWN [--size-only] [--in X Y W H] [--skip X Y W H]...
//
// Exit 0 when both have the same size and every pixel inside the --in area
// (the whole picture without one), outside every --skip area, is the same;
// 1 when not, saying where; 2 on a picture that cannot be read.
#include <QImage>
#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

QRect ReadRect(char** argv, int at) {
  return QRect(std::atoi(argv[at]), std::atoi(argv[at + 1]), std::atoi(argv[at + 2]), std::atoi(argv[at + 3]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: picture_compare MADE SHOWN [--size-only] [--in X Y W H] [--skip X Y W H]...\n");
    return 2;
  }
  const QImage made = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
  const QImage shown = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB32);
  if (made.isNull() || shown.isNull()) {
    std::fprintf(stderr, "cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  bool sizeOnly = false;
  QRect area = made.rect();
  std::vector<QRect> skipped;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--size-only") {
      sizeOnly = true;
    } else if ((option == "--in" || option == "--skip") && i + 4 < argc) {
      const QRect rect = ReadRect(argv, i + 1);
      if (option == "--in") area = rect;
      if (option == "--skip") skipped.push_back(rect);
      i += 4;
    } else {
      std::fprintf(stderr, "unknown option %s\n", option.c_str());
      return 2;
    }
  }
  if (made.size() != shown.size()) {
    std::printf("%s is %dx%d, %s is %dx%d\n", argv[1], made.width(), made.height(), argv[2], shown.width(),
                shown.height());
    return 1;
  }
  if (sizeOnly) return 0;
  QRect differing;
  long count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      bool skip = false;
      for (const QRect& rect : skipped) skip = skip || rect.contains(x, y);
      if (skip || made.pixel(x, y) == shown.pixel(x, y)) continue;
      ++count;
      differing = differing.united(QRect(x, y, 1, 1));
    }
  if (count == 0) return 0;
  std::printf("%s and %s differ in %ld pixels, within %d,%d %dx%d\n", argv[1], argv[2], count, differing.x(),
              differing.y(), differing.width(), differing.height());
  return 1;
}
