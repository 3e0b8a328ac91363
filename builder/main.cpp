/*
 * Hands the command line to the builder and exits with whatever status it returns.
 */
#include "builder/ko_resource_builder.h"

int main(int argc, char* argv[])
{
	return run_builder(argc, argv);
}
