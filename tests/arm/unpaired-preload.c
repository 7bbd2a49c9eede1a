/* A preload that wraps some entry points by their plain names only, as a
 * library written and tried on the PC alone would: ioctl and open have no
 * 64-bit counterpart here, time has one. No system header, so that the names
 * stay the plain ones whatever the build's time and offset settings. */
int ioctl(int descriptor, unsigned long request, ...);
int open(const char *path, int flags, ...);
long time(long *result);
long long __time64(long long *result);

int ioctl(int descriptor, unsigned long request, ...)
{
    return descriptor < 0 || request == 0 ? -1 : 0;
}

int open(const char *path, int flags, ...)
{
    return path && flags >= 0 ? 3 : -1;
}

long time(long *result)
{
    if (result)
        *result = 0;
    return 0;
}

long long __time64(long long *result)
{
    if (result)
        *result = 0;
    return 0;
}
