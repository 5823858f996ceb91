// Prints what Go's math/rand gives for the seeds and the key the Sudoku table tests pin, in the
// layout of legacy_rand_reference.txt beside it. The engine's table shuffle must match it
// draw for draw, so the golden file is this program's output:
//
//	go run print_reference.go > legacy_rand_reference.txt
package main

import (
	"crypto/sha256"
	"encoding/binary"
	"fmt"
	"math/rand"
	"strings"
)

func main() {
	// Seeds on both sides of the reduction modulo 2^31-1, the zero replacement and negatives.
	for _, seed := range []int64{1, 0, 2147483647, -1, -2147483647, 89482311, 9223372036854775807, -9223372036854775808} {
		src := rand.NewSource(seed).(rand.Source64)
		fmt.Printf("seed %d int63 %d uint64", seed, src.Int63())
		for i := 0; i < 3; i++ {
			fmt.Printf(" %d", src.Uint64())
		}
		fmt.Println()
	}
	for _, key := range []string{"sudoku-test-key", "", "another key"} {
		digest := sha256.Sum256([]byte(key))
		seed := int64(binary.BigEndian.Uint64(digest[:8]))
		items := make([]string, 288)
		for i := range items {
			items[i] = fmt.Sprint(i)
		}
		r := rand.New(rand.NewSource(seed))
		r.Shuffle(len(items), func(i, j int) { items[i], items[j] = items[j], items[i] })
		fmt.Printf("key %q seed %d shuffle %s\n", key, seed, strings.Join(items, " "))
	}
	// Shuffles of few items: their bounded draws take the rejection step often.
	for n := 2; n <= 6; n++ {
		items := make([]string, n)
		for i := range items {
			items[i] = fmt.Sprint(i)
		}
		r := rand.New(rand.NewSource(7))
		r.Shuffle(n, func(i, j int) { items[i], items[j] = items[j], items[i] })
		fmt.Printf("seed 7 shuffle %s\n", strings.Join(items, " "))
	}
}
