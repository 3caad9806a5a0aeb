/* A small Windows console program that shows what the Windows programs meet under Wine: ODBC
 * through odbc32.dll, exit codes, standard output in text mode, console control events and file
 * names given on the command line.
 *
 *   odbc_probe query DSN USER PASSWORD SQL...  runs each statement, prints its rows
 *   odbc_probe exit CODE                       prints two lines, returns CODE
 *   odbc_probe wait SECONDS                    waits for a console control event, prints it
 *   odbc_probe file PATH                       opens PATH (binary), prints its size and identity
 *
 * Rows are printed as "row: " followed by the columns separated by '|', each column's bytes as
 * received and then in hexadecimal, so that the bytes of a Latin-1 character can be checked. */
#include <windows.h>
/* windows.h first: the ODBC headers need its types. */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void PrintDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6];
    SQLCHAR text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    for (SQLSMALLINT i = 1;; ++i) {
        const SQLRETURN rc =
            SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        printf("diag: %s %ld %s\n", (const char*)state, (long)native, (const char*)text);
    }
}

static int Query(int argc, char** argv) {
    if (argc < 6) return 2;
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
        !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) ||
        !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        printf("no ODBC environment\n");
        return -1;
    }
    const SQLRETURN connected = SQLConnect(dbc, (SQLCHAR*)argv[2], SQL_NTS, (SQLCHAR*)argv[3],
                                           SQL_NTS, (SQLCHAR*)argv[4], SQL_NTS);
    if (!SQL_SUCCEEDED(connected)) {
        printf("connect failed\n");
        PrintDiagnostics(SQL_HANDLE_DBC, dbc);
        return -1;
    }
    printf("connected\n");
    int failures = 0;
    for (int i = 5; i < argc; ++i) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        printf("statement: %s\n", argv[i]);
        if (!SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)argv[i], SQL_NTS))) {
            PrintDiagnostics(SQL_HANDLE_STMT, stmt);
            ++failures;
        } else {
            SQLSMALLINT columns = 0;
            SQLNumResultCols(stmt, &columns);
            while (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
                printf("row: ");
                for (SQLSMALLINT c = 1; c <= columns; ++c) {
                    char value[256];
                    SQLLEN length = 0;
                    SQLGetData(stmt, (SQLUSMALLINT)c, SQL_C_CHAR, value, sizeof value, &length);
                    if (c > 1) printf("|");
                    if (length == SQL_NULL_DATA) {
                        printf("NULL");
                        continue;
                    }
                    printf("%s [", value);
                    for (const unsigned char* p = (const unsigned char*)value; *p; ++p)
                        printf("%s%02X", p == (const unsigned char*)value ? "" : " ", *p);
                    printf("]");
                }
                printf("\n");
            }
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return failures == 0 ? 0 : -1;
}

static volatile LONG control_event = -1;

static BOOL WINAPI OnControl(DWORD event) {
    InterlockedExchange(&control_event, (LONG)event);
    /* Handled: for CTRL_CLOSE_EVENT and later ones the system ends the process when this
     * returns, so the main thread gets only until then. */
    Sleep(event >= CTRL_CLOSE_EVENT ? 2000 : 0);
    return TRUE;
}

static int Wait(int argc, char** argv) {
    if (argc < 3) return 2;
    if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
        printf("SetConsoleCtrlHandler failed: %lu\n", GetLastError());
        return -1;
    }
    printf("waiting\n");
    fflush(stdout);
    const DWORD end = GetTickCount() + (DWORD)atoi(argv[2]) * 1000u;
    while (control_event < 0 && (LONG)(end - GetTickCount()) > 0) Sleep(10);
    if (control_event < 0) {
        printf("no event\n");
        return 1;
    }
    printf("event %ld\n", (long)control_event);
    fflush(stdout);
    return 75;
}

static int File(int argc, char** argv) {
    if (argc < 3) return 2;
    printf("ACP %u, OEMCP %u, console CP %u\n", GetACP(), GetOEMCP(), GetConsoleCP());
    HANDLE h = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        printf("cannot open %s: error %lu\n", argv[2], GetLastError());
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        printf("size %lu, volume %08lX, index %08lX%08lX, links %lu\n", info.nFileSizeLow,
               info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow,
               info.nNumberOfLinks);
    }
    CloseHandle(h);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "query") == 0) return Query(argc, argv);
    if (argc >= 3 && strcmp(argv[1], "exit") == 0) {
        printf("line one\nline two\n");
        return atoi(argv[2]);
    }
    if (argc >= 2 && strcmp(argv[1], "wait") == 0) return Wait(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "file") == 0) return File(argc, argv);
    fprintf(stderr, "usage: odbc_probe query|exit|wait|file ...\n");
    return 2;
}
