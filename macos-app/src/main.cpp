#include <QApplication>

#include "model/AppInfo.hpp"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(quillvane::app::appName());
  return 0;
}
