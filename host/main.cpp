// tgatool: inspect, check and convert TGA files through the tgafilter module.
#include "Cleanup.h"
#include "Commands.h"
#include "Platform.h"

int main(int argc, char** argv) {
  tgatool::installCleanupHandlers();
  return tgatool::runTool(tgatool::commandLine(argc, argv));
}
