// Program entry of versalume.
#include "app/Application.h"

int main(int argc, char** argv) { return vl::RunVersalume(argc, argv); }
