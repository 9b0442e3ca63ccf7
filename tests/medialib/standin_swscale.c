/* Exports the first of swscale's entry points and lacks the rest. */
unsigned swscale_version(void)
{
    return 6u << 16;
}
