// Ember Tide: the program's entry point.
#include <cstdlib>

#include "game/app/EntryPoint.h"

int main(int argc, char** argv)
{
    // Ends through exit so that the static objects are destroyed in order after the sweep.
    std::exit(RunEmbertide(argc, argv));
}
