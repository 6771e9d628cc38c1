// main() of the test programs below the windows: the event loop and sockets
// need the application object before the first test runs, and the engine
// runs under QCoreApplication in the batch mode too, so its tests do as well.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
