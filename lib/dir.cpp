#include "lib/dir.h"

#include <cerrno>
#include <unistd.h>

int ko_dir::get_working_directory(char* buffer, unsigned long size)
{
	if (!buffer)
		return -1;
	return getcwd(buffer, size) ? 0 : errno;
}

int ko_dir::set_working_directory(const char* path)
{
	return chdir(path) == 0 ? 0 : errno;
}
