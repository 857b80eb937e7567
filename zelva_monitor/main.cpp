// xzelva and its reduced build xzelva_so (XZELVA_SO) share everything but the class and the menus.
#include "frame/xzelva.h"

int main(int argc, char **argv) {
#ifdef XZELVA_SO
    xzelva_main(argc, argv, true);
#else
    xzelva_main(argc, argv, false);
#endif
}
