/*
 * Does all its work inside InitInstance, with no event loop afterwards.
 */
#include "terminator/quellor_app.h"

int main(int argc, char** argv)
{
    CQuellorApp app(argc, argv);
    app.InitInstance();
    return app.ExitInstance();
}
