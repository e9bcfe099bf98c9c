// SPDX-License-Identifier: MIT
// The tests that start the real binary are given its path by the build.
#pragma once

#ifndef TGATOOL_PATH
#error TGATOOL_PATH names the built tgatool
#endif
