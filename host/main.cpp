// tgatool: inspect, check and convert TGA files through the tgafilter module.
#include "Commands.h"
#include "Platform.h"

int main(int argc, char** argv) { return tgatool::runTool(tgatool::commandLine(argc, argv)); }
