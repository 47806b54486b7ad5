#include "app/shell/Startup.h"

int main(int argc, char** argv)
{
    return RunVellora(argc, argv, &CheckSIMDCompatibility);
}
