/* Mesa's software driver as the leak check needs it: Mesa's loader finds this stand-in first
 * (scripts/test-env.sh points LIBGL_DRIVERS_PATH at its folder), and it hands over to the real
 * driver, opened for the rest of the process. Mesa's EGL unloads its driver when the application
 * closes its display; the driver's globals, which still hold what it keeps for the process's life,
 * would then leave the leak check's sight, and those blocks would be reported as leaks of an
 * unknown module. Kept loaded, the check sees the globals and names any real leak's frames. */
#include <dlfcn.h>
#include <stddef.h>

typedef const void* const* (*DriverExtensions)(void);

const void* const* __driDriverGetExtensions_swrast(void);

const void* const* __driDriverGetExtensions_swrast(void) {
    void* driver = dlopen(NORV_MESA_SOFTWARE_DRIVER, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (!driver) return NULL;
    DriverExtensions extensions = (DriverExtensions)dlsym(driver, "__driDriverGetExtensions_swrast");
    return extensions ? extensions() : NULL;
}
