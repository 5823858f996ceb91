// A DNS-over-QUIC server (RFC 9250) on Debian's quic-go, so that the engine's DoQ client meets
// a QUIC and TLS stack other than its own. Each query stream is answered by a plain DNS server
// over UDP, except those for names under "reset.", whose streams it resets. One line per event
// goes to the log: "conn" for each handshake done, "query id=N" for each query, and
// "closed code=N" with the application code the client closed with.
//
// Usage: doq_server <listen host:port> <cert.pem> <key.pem> <upstream udp host:port> <log>
package main

import (
	"bytes"
	"context"
	"crypto/tls"
	"encoding/binary"
	"errors"
	"fmt"
	"io"
	"net"
	"os"
	"sync"
	"time"

	"github.com/lucas-clemente/quic-go"
)

var logMu sync.Mutex

func note(log *os.File, format string, args ...interface{}) {
	logMu.Lock()
	defer logMu.Unlock()
	fmt.Fprintf(log, format+"\n", args...)
}

func answer(stream quic.Stream, upstream string, log *os.File) {
	defer stream.Close()
	var length [2]byte
	if _, err := io.ReadFull(stream, length[:]); err != nil {
		return
	}
	query := make([]byte, binary.BigEndian.Uint16(length[:]))
	if _, err := io.ReadFull(stream, query); err != nil || len(query) < 2 {
		return
	}
	note(log, "query id=%d", binary.BigEndian.Uint16(query))
	// A query for a name under "reset." is refused by resetting the stream (RESET_STREAM with
	// DOQ_REQUEST_CANCELLED), as a server does that gives a query up.
	if bytes.Contains(query, []byte("\x05reset")) {
		stream.CancelWrite(3)
		return
	}
	udp, err := net.Dial("udp", upstream)
	if err != nil {
		return
	}
	defer udp.Close()
	udp.SetDeadline(time.Now().Add(3 * time.Second))
	if _, err := udp.Write(query); err != nil {
		return
	}
	reply := make([]byte, 65535)
	n, err := udp.Read(reply)
	if err != nil {
		return
	}
	binary.BigEndian.PutUint16(length[:], uint16(n))
	stream.Write(append(length[:], reply[:n]...))
}

func serve(conn quic.Connection, upstream string, log *os.File) {
	note(log, "conn")
	for {
		stream, err := conn.AcceptStream(context.Background())
		if err != nil {
			var closed *quic.ApplicationError
			if errors.As(err, &closed) && closed.Remote {
				note(log, "closed code=%d", closed.ErrorCode)
			}
			return
		}
		go answer(stream, upstream, log)
	}
}

func main() {
	if len(os.Args) != 6 {
		fmt.Fprintln(os.Stderr, "usage: doq_server listen cert key upstream log")
		os.Exit(2)
	}
	cert, err := tls.LoadX509KeyPair(os.Args[2], os.Args[3])
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	log, err := os.OpenFile(os.Args[5], os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o644)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	listener, err := quic.ListenAddr(os.Args[1],
		&tls.Config{Certificates: []tls.Certificate{cert}, NextProtos: []string{"doq"}},
		&quic.Config{MaxIdleTimeout: 30 * time.Second})
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Println("listening")
	for {
		conn, err := listener.Accept(context.Background())
		if err != nil {
			return
		}
		go serve(conn, os.Args[4], log)
	}
}
