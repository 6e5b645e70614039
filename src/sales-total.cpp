// sales-total - prompt for five days of sales and print their total in dollars

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iostream>

int main()
{
    const int days = 5;
    const int decimals = 2;

    // A read that finds no number may leave its entry untouched, and the
    // summing pass adds every entry regardless, so each one starts as a
    // defined zero rather than whatever the stack held.
    double sales[days] = {};
    double total = 0.0;
    int day;

    // Kept in step with C stdio, std::cin takes input one character per
    // library call, which makes skipping a long run of blanks ten times
    // slower; nothing here uses stdio. No explicit flush is needed: std::cin
    // stays tied to std::cout, so each prompt is flushed just before the read
    // that waits for its answer.
    std::ios::sync_with_stdio(false);

    for (day = 0; day < days; ++day) {
        std::cout << "Enter the sales for day " << day << ": ";
        std::cin >> sales[day];
    }

    for (day = 0; day < days; ++day) {
        total += sales[day];
    }

    std::cout << "The total sales are $" << std::setprecision(decimals)
              << std::fixed << total << std::endl;

    // A failed write leaves std::cout bad for good, so one check after the
    // last write sees them all. Its errno survives unless a later read scanned
    // an out-of-range amount, whose ERANGE no write gives: the reason is then
    // unknown, and left out rather than named wrongly.
    if (!std::cout) {
        const int error = errno;
        std::cerr << "sales-total: write error";
        if (error != 0 && error != ERANGE) {
            std::cerr << ": " << std::strerror(error);
        }
        std::cerr << '\n';
        return 1;
    }
    return 0;
}
