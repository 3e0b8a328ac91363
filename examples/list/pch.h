#pragma once

// The generated sources include "pch.h": the record type first, then the
// generated header, so that every record is declared extern.
#include "consumer/ko_resource.h"
#include "site.h"
