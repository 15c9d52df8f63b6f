// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's SVG icon as PNG files at the sizes desktops look for,
// into an icon theme's layout: OUTPUT/<size>x<size>/apps/NAME.png.
//
// usage: krvl2-render-icon SVG OUTPUT NAME SIZE...
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

// Exits with 2 for a usage error (too few arguments or a bad size) and with 1 when the SVG cannot
// be read or a PNG cannot be written.
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() < 5) {
    std::fputs("usage: krvl2-render-icon SVG OUTPUT NAME SIZE...\n", stderr);
    return 2;
  }
  QSvgRenderer renderer(arguments.at(1));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "krvl2-render-icon: cannot read %s\n", qPrintable(arguments.at(1)));
    return 1;
  }
  // Sizes are drawn in the order given; a bad size stops the run, and the PNGs already written
  // stay.
  for (const QString& sizeText : arguments.mid(4)) {
    bool isNumber = false;
    const int size = sizeText.toInt(&isNumber);
    if (!isNumber || size <= 0) {
      std::fprintf(stderr, "krvl2-render-icon: %s is not a size\n", qPrintable(sizeText));
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // The transparent fill keeps what the SVG does not cover see-through; render scales the
    // drawing to the whole image.
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter);
    }
    // OUTPUT "icons", size 48 and NAME "krvl2" give icons/48x48/apps/krvl2.png; mkpath makes any
    // missing directories.
    const QString directory = QStringLiteral("%1/%2x%2/apps").arg(arguments.at(2)).arg(size);
    const QString file = QStringLiteral("%1/%2.png").arg(directory, arguments.at(3));
    if (!QDir().mkpath(directory) || !image.save(file, "PNG")) {
      std::fprintf(stderr, "krvl2-render-icon: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
