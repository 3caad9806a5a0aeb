// tdslite through the Go driver from Debian's golang-github-denisenkom-go-mssqldb-dev, an
// independent TDS client: its everyday calls.  Prints one line per case and exits 1 when one
// fails.
//
//	go run main.go TDSLITE_BINARY
package main

import (
	"bufio"
	"database/sql"
	"fmt"
	"io/ioutil"
	"os"
	"os/exec"
	"path/filepath"
	"reflect"
	"regexp"
	"strings"
	"time"

	mssql "github.com/denisenkom/go-mssqldb"
)

const initSQL = `
CREATE TABLE person (id int NOT NULL PRIMARY KEY, name varchar(30) NULL, badge char(6) NULL,
                     level smallint NULL, born datetime NULL)
INSERT INTO person VALUES (1, 'Anna', 'A1', 3, CONVERT(datetime, '29.02.2024', 104)),
                          (2, NULL, NULL, NULL, NULL)
CREATE TABLE booking (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)
CREATE TABLE many (id int NOT NULL PRIMARY KEY, note varchar(20) NULL)
`

var failed = false

func check(name string, ok bool, detail ...interface{}) {
	if ok {
		fmt.Printf("ok - %s\n", name)
		return
	}
	failed = true
	fmt.Printf("not ok - %s: %v\n", name, detail)
}

func startTdslite(binary string) (*exec.Cmd, int, string) {
	dir, err := ioutil.TempDir("", "tdslite-go")
	if err != nil {
		panic(err)
	}
	init := filepath.Join(dir, "init.sql")
	if err := ioutil.WriteFile(init, []byte(initSQL), 0o600); err != nil {
		panic(err)
	}
	cmd := exec.Command(binary, "--port", "0", "--user", "zeit", "--password", "geheim",
		"--init", init)
	out, err := cmd.StdoutPipe()
	if err != nil {
		panic(err)
	}
	if err := cmd.Start(); err != nil {
		panic(err)
	}
	line, _ := bufio.NewReader(out).ReadString('\n')
	m := regexp.MustCompile(`tdslite listening on 127\.0\.0\.1:(\d+)`).FindStringSubmatch(line)
	if m == nil {
		cmd.Process.Kill()
		panic("tdslite did not start: " + line)
	}
	var port int
	fmt.Sscan(m[1], &port)
	return cmd, port, dir
}

func rows(db *sql.DB, query string, args ...interface{}) ([][]interface{}, error) {
	r, err := db.Query(query, args...)
	if err != nil {
		return nil, err
	}
	defer r.Close()
	columns, _ := r.Columns()
	var all [][]interface{}
	for r.Next() {
		values := make([]interface{}, len(columns))
		pointers := make([]interface{}, len(columns))
		for i := range values {
			pointers[i] = &values[i]
		}
		if err := r.Scan(pointers...); err != nil {
			return nil, err
		}
		all = append(all, values)
	}
	return all, r.Err()
}

func main() {
	cmd, port, dir := startTdslite(os.Args[1])
	defer os.RemoveAll(dir)
	defer func() {
		cmd.Process.Signal(os.Interrupt)
		cmd.Wait()
	}()
	db, err := sql.Open("sqlserver", fmt.Sprintf(
		"server=127.0.0.1;port=%d;user id=zeit;password=geheim;database=zeit;encrypt=disable;"+
			"connection timeout=15", port))
	if err != nil {
		panic(err)
	}
	defer db.Close()

	// Login and each type with NULL.
	born := time.Date(2024, 2, 29, 0, 0, 0, 0, time.UTC)
	got, err := rows(db, "SELECT id, name, badge, level, born FROM person ORDER BY id")
	check("login, each type with NULL", err == nil && len(got) == 2 &&
		reflect.DeepEqual(got[1], []interface{}{int64(2), nil, nil, nil, nil}) &&
		got[0][1] == "Anna" && got[0][2] == "A1    " && got[0][3] == int64(3) &&
		fmt.Sprint(got[0][4]) == fmt.Sprint(born), got, err)

	// A parameterised query: the values bound, a quote staying a quote.
	for _, value := range []interface{}{int64(7), "it's", nil, born} {
		got, err = rows(db, "SELECT @p1", value)
		ok := err == nil && len(got) == 1
		if ok && value != nil {
			switch v := value.(type) {
			case time.Time:
				t, isTime := got[0][0].(time.Time)
				ok = isTime && t.Equal(v)
			case string:
				s, isString := got[0][0].(string)
				ok = isString && s == v
			default:
				ok = got[0][0] == value
			}
		} else if ok {
			ok = got[0][0] == nil
		}
		check(fmt.Sprintf("parameter %v", value), ok, got, err)
	}
	got, err = rows(db, "SELECT COUNT(*) FROM person WHERE name = @p1", "x' OR 'a' = 'a")
	check("a parameter is never part of the text", err == nil && reflect.DeepEqual(got,
		[][]interface{}{{int64(0)}}), got, err)

	// A prepared statement, run with several values.
	stmt, err := db.Prepare("SELECT name FROM person WHERE id = @p1")
	if err == nil {
		var name sql.NullString
		err = stmt.QueryRow(1).Scan(&name)
		check("prepared statement", err == nil && name.String == "Anna", name, err)
		err = stmt.QueryRow(2).Scan(&name)
		check("prepared statement again", err == nil && !name.Valid, name, err)
		stmt.Close()
	} else {
		check("prepare", false, err)
	}

	// A transaction rolled back.
	tx, err := db.Begin()
	if err == nil {
		_, err = tx.Exec("INSERT INTO booking VALUES (@p1, @p2)", 1, "kept back")
		if err == nil {
			err = tx.Rollback()
		}
	}
	got, err2 := rows(db, "SELECT COUNT(*) FROM booking")
	check("transaction rolled back", err == nil && err2 == nil &&
		reflect.DeepEqual(got, [][]interface{}{{int64(0)}}), got, err, err2)

	// Error 208, and the connection still serves.
	_, err = rows(db, "SELECT a FROM missing")
	e, isServerError := err.(mssql.Error)
	check("error 208", isServerError && e.Number == 208, err)
	got, err = rows(db, "SELECT 3")
	check("the connection still serves", err == nil && reflect.DeepEqual(got,
		[][]interface{}{{int64(3)}}), got, err)

	// 5,000 rows.
	for start := 0; start < 5000 && err == nil; start += 500 {
		values := make([]string, 0, 500)
		for i := start; i < start+500; i++ {
			values = append(values, fmt.Sprintf("(%d, 'row %d')", i, i))
		}
		_, err = db.Exec("INSERT INTO many VALUES " + strings.Join(values, ", "))
	}
	got, err2 = rows(db, "SELECT id, note FROM many ORDER BY id")
	check("5,000 rows", err == nil && err2 == nil && len(got) == 5000 &&
		got[4999][0] == int64(4999), len(got), err, err2)

	if failed {
		os.Exit(1)
	}
}
