// Ends at once with a known exit code.
int main()
{
    return 3;
}
