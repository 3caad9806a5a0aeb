#!/usr/bin/env python3
"""tdslite through pytds (Debian's python3-tds), an independent pure-Python TDS client: its
everyday calls at every TDS version it offers.  Exit 77 (skipped) when pytds is not installed.

  pytds_test.py TDSLITE_BINARY
"""
import datetime
import os
import re
import subprocess
import sys
import tempfile
import unittest

try:
    import pytds
    from pytds import tds_base
except ImportError:
    print("pytds (python3-tds) is not installed: skipped")
    sys.exit(77)

USER, PASSWORD = "zeit", "geheim"
INIT_SQL = """
CREATE TABLE person (id int NOT NULL PRIMARY KEY, name varchar(30) NULL, badge char(6) NULL,
                     level smallint NULL, born datetime NULL)
INSERT INTO person VALUES (1, 'Anna', 'A1', 3, CONVERT(datetime, '29.02.2024', 104)),
                          (2, NULL, NULL, NULL, NULL)
CREATE TABLE booking (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)
CREATE TABLE many (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)
"""
VERSIONS = {"7.1": tds_base.TDS71, "7.2": tds_base.TDS72, "7.3": tds_base.TDS73,
            "7.4": tds_base.TDS74}


class Tdslite:
    def __init__(self, binary):
        self.dir = tempfile.TemporaryDirectory()
        init = os.path.join(self.dir.name, "init.sql")
        with open(init, "w") as f:
            f.write(INIT_SQL)
        self.process = subprocess.Popen(
            [binary, "--port", "0", "--user", USER, "--password", PASSWORD, "--init", init],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"tdslite listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            self.process.kill()
            raise RuntimeError("tdslite did not start: " + line)
        self.port = int(match.group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)
        self.dir.cleanup()


SERVER = None


def connect(version="7.4", autocommit=True):
    return pytds.connect(server="127.0.0.1", port=SERVER.port, database="zeit", user=USER,
                         password=PASSWORD, tds_version=VERSIONS[version],
                         autocommit=autocommit, login_timeout=15, timeout=30)


class Battery(unittest.TestCase):
    def test_login_types_with_nulls_and_parameters_at_every_version(self):
        born = datetime.datetime(2024, 2, 29, 0, 0)
        for version in VERSIONS:
            with self.subTest(version=version), connect(version) as c, c.cursor() as cur:
                cur.execute("SELECT id, name, badge, level, born FROM person ORDER BY id")
                self.assertEqual(cur.fetchall(),
                                 [(1, "Anna", "A1    ", 3, born), (2, None, None, None, None)])
                # Typed parameters, NULL of each, bound as values (a quote stays a quote).
                for value in (7, -3, "it's", "M\u00fcller", born, None):
                    cur.execute("SELECT %s", (value,))
                    self.assertEqual(cur.fetchall(), [(value,)])
                cur.execute("SELECT COUNT(*) FROM person WHERE name = %s", ("x' OR 'a' = 'a",))
                self.assertEqual(cur.fetchall(), [(0,)])
                cur.execute("SELECT name FROM person WHERE id = %(id)s", {"id": 1})
                self.assertEqual(cur.fetchall(), [("Anna",)])

    def test_transaction_rolled_back(self):
        with connect(autocommit=False) as c, c.cursor() as cur:
            cur.execute("INSERT INTO booking VALUES (%s, %s)", (1, "kept back"))
            c.rollback()
            cur.execute("SELECT COUNT(*) FROM booking WHERE id = 1")
            self.assertEqual(cur.fetchall(), [(0,)])

    def test_error_208_and_the_connection_still_serves(self):
        with connect() as c, c.cursor() as cur:
            with self.assertRaises(pytds.ProgrammingError) as raised:
                cur.execute("SELECT a FROM missing")
            self.assertEqual(raised.exception.number, 208)
            cur.execute("SELECT 3")
            self.assertEqual(cur.fetchall(), [(3,)])

    def test_five_thousand_rows(self):
        with connect() as c, c.cursor() as cur:
            for start in range(0, 5000, 500):
                values = ", ".join(f"({i}, 'row {i}')" for i in range(start, start + 500))
                cur.execute("INSERT INTO many VALUES " + values)
            cur.execute("SELECT id, note FROM many ORDER BY id")
            rows = cur.fetchall()
            self.assertEqual(len(rows), 5000)
            self.assertEqual(rows[4999], (4999, "row 4999"))


if __name__ == "__main__":
    SERVER = Tdslite(sys.argv[1])
    try:
        result = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    finally:
        SERVER.stop()
    sys.exit(0 if result.wasSuccessful() else 1)
