#include "builder/ko_resource_builder.h"

int ko_resource_builder::search(const char*, size_t)
{
	return 0;
}
