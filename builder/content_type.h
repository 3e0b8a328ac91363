#pragma once

// The extension table, the web types and the charset rule, shared with a
// set served from its directory, are in consumer/ko_file_types.h.
#include "consumer/ko_file_types.h"
