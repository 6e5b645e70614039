// sales-total - prompt for five days of sales and print their total in dollars

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#elif defined(__wasi__)
#include <wasi/api.h>
#endif

// The total must be summed in IEEE double, one rounding per addition, day 0
// first, from a positive zero. No build that would do otherwise may compile,
// however it was configured.
//
// x87 arithmetic carries a sum's extra bits from one addition to the next.
// Clang reports FLT_EVAL_METHOD 0 for 32-bit x86 as soon as SSE1 is on, yet
// still adds doubles on x87, so SSE2 math itself is asked for there; MSVC
// says which unit it uses in _M_IX86_FP.
#if !defined(FLT_EVAL_METHOD) ||                                               \
    (FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1) ||                          \
    (defined(__i386__) && !defined(__SSE2_MATH__)) ||                          \
    (defined(_MSC_VER) && defined(_M_IX86) && _M_IX86_FP < 2)
#error "double arithmetic keeps excess precision (x87): use -msse2 -mfpmath=sse"
#endif

// Reordered sums give other cents, and a sum without signed zeros prints
// five amounts of -0 as -0.00. Where the compiler announces such options it
// is told to stop; clang announces only -ffast-math, so for clang the code
// below is kept precise whatever the options.
#if defined(__FAST_MATH__) || defined(__ASSOCIATIVE_MATH__) ||                 \
    defined(__NO_SIGNED_ZEROS__) || defined(_M_FP_FAST)
#error "value-unsafe math (-ffast-math and the like) changes the total"
#endif
#if defined(__clang__) && !defined(__wasm__)
#pragma float_control(precise, on)
#endif

// One write for the whole line, so that runs sharing one standard error
// never mix their lines.
static void report(const char *what, int error)
{
    std::string line = "sales-total: ";
    line += what;
    if (error != 0) {
        line += ": ";
        line += std::strerror(error);
    }
    line += '\n';
    std::cerr << line;
}

// Whether a seek of standard input that failed with error could have worked:
// a pipe or a terminal cannot seek, and says so with ESPIPE. Windows' C
// runtime says EINVAL for a pipe instead, so there only a file on disk can.
// So too under WASI, where many runtimes answer the seek of any standard
// input with EPERM, EACCES or EBADF, and call it a character device even when
// it is a file, which the program then cannot set back whatever it does. The
// type is asked with fd_fdstat_get, which wasi-libc imports already to tell a
// terminal, so the module asks nothing new of its runtime.
static bool seekable(int error)
{
#ifdef _WIN32
    static_cast<void>(error);
    struct _stat status = {};
    return _fstat(_fileno(stdin), &status) == 0 &&
           (status.st_mode & _S_IFMT) == _S_IFREG;
#elif defined(__wasi__)
    static_cast<void>(error);
    __wasi_fdstat_t status = {};
    return __wasi_fd_fdstat_get(0, &status) == __WASI_ERRNO_SUCCESS &&
           status.fs_filetype == __WASI_FILETYPE_REGULAR_FILE;
#else
    return error != ESPIPE;
#endif
}

int main()
{
    const int days = 5;
    const int decimals = 2;

    // A read that finds no number may leave its entry untouched, and the
    // summing pass adds every entry regardless, so each one starts as a
    // defined zero rather than whatever the stack held.
    double sales[days] = {};
#if defined(__wasm__)
    // WebAssembly has no floating-point environment, so clang ignores the
    // pragma above there; each addition to a volatile total is made as
    // written, in order and from the positive zero, whatever the options.
    volatile double total = 0.0;
#else
    double total = 0.0;
#endif
    int day;

    // The errno of the first read and the first write that fail, taken at
    // once: whatever runs after a failure may set errno again. It is cleared
    // before each step, so that a failure which sets none names no stale
    // reason. The end of input and text that is no number are not failures;
    // only the library's badbit and the C stream's error flag are.
    bool read_failed = false;
    bool write_failed = false;
    int read_error = 0;
    int write_error = 0;

    // std::cin stays in step with C stdio, its default, so that what the C
    // library has read ahead can be given back below: a file shared by
    // several runs in a row is then left just after this run's last amount.
    // The explicit flush is there to see a failed write before a read can
    // change errno; std::cin stays tied to std::cout all the same.
#ifdef _WIN32
    // In text mode the C runtime cannot tell where a file with bare line
    // feeds stands; a carriage return is a blank to the reads either way.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    for (day = 0; day < days; ++day) {
        errno = 0;
        std::cout << "Enter the sales for day " << day << ": " << std::flush;
        if (!std::cout && !write_failed) {
            write_failed = true;
            write_error = errno;
        }
        errno = 0;
        std::cin >> sales[day];
        if ((std::cin.bad() || std::ferror(stdin) != 0) && !read_failed) {
            read_failed = true;
            // A read cannot fail with ERANGE: that is the conversion of a
            // number out of range, made after the read that failed and in
            // place of its reason, which is then unknown.
            read_error = errno == ERANGE ? 0 : errno;
        }
    }

    // Sets a seekable input's offset back to the amounts actually read; on
    // a pipe or a terminal it fails, harmlessly. On a file it must not fail
    // unseen, or the next run on that file would miss what this one read
    // ahead.
    errno = 0;
    if (std::fseek(stdin, 0, SEEK_CUR) != 0 && !read_failed) {
        const int error = errno;
        if (seekable(error)) {
            read_failed = true;
            read_error = error;
        }
    }

    for (day = 0; day < days; ++day) {
        total += sales[day];
    }

    errno = 0;
    std::cout << "The total sales are $" << std::setprecision(decimals)
              << std::fixed << total << std::endl;
    if (!std::cout && !write_failed) {
        write_failed = true;
        write_error = errno;
    }

    if (read_failed) {
        report("read error", read_error);
    }
    if (write_failed) {
        report("write error", write_error);
    }
    return read_failed || write_failed ? 1 : 0;
}
