// bmptool writes its outputs through the kit's output file (kit/KitOutput.h):
// the same copy beside the file, lock and rename as every host's edits.
#pragma once

#include "kit/KitOutput.h"

using bmpkit::OutputFile;
