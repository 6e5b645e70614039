/*
 * floor - a measuring stick for the benchmarks, not the product: the same
 * prompts, reads and result line as sales-total, done with C stdio and
 * linked static, to show what a process that does this work costs at least.
 */
#include <stdio.h>

int main(void)
{
    double sales[5] = {0};
    double total = 0.0;
    int day;

    for (day = 0; day < 5; day++) {
        printf("Enter the sales for day %d: ", day);
        fflush(stdout);
        /* A failed read leaves the input where it stopped, so the later
         * reads fail at once, as the program's do. */
        scanf("%lf", &sales[day]);
    }
    for (day = 0; day < 5; day++)
        total += sales[day];
    printf("The total sales are $%.2f\n", total);
    return 0;
}
